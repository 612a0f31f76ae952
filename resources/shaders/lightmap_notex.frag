#version 120
uniform vec3 Diffuse;
uniform vec3 Emission;
uniform float Opacity;
uniform sampler2D LmSampler;
uniform float AlphaThreshold;
varying vec3 vColor;
varying vec2 vLmCoord;

void main() {
  if (Opacity < AlphaThreshold) discard;
  vec3 light = texture2D(LmSampler, vLmCoord).rgb * vColor;
  gl_FragColor = vec4(Diffuse * light + Emission, Opacity);
}
