#version 120
uniform vec3 Emission;
uniform float Opacity;
uniform sampler2D TexSampler;
uniform sampler2D LmSampler;
uniform float AlphaThreshold;
varying vec2 vTexCoord;
varying vec3 vColor;
varying vec2 vLmCoord;

void main() {
  vec4 texel = texture2D(TexSampler, vTexCoord);
  if (texel.a < AlphaThreshold) discard;
  vec3 light = texture2D(LmSampler, vLmCoord).rgb * vColor;
  gl_FragColor = vec4(texel.rgb * light + Emission, texel.a * Opacity);
}
