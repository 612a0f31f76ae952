#version 120
uniform vec3 Emission;
uniform vec3 Specular;
uniform float Shininess;
uniform float Opacity;
uniform sampler2D TexSampler;
uniform float AlphaThreshold;
uniform vec3 LightPosition;  // eye space
uniform vec3 LightColor;
uniform vec3 AmbientLight;
varying vec3 vEyePosition;
varying vec3 vNormal;
varying vec2 vTexCoord;

void main() {
  vec4 texel = texture2D(TexSampler, vTexCoord);
  if (texel.a < AlphaThreshold) discard;
  vec3 n = normalize(vNormal);
  vec3 l = normalize(LightPosition - vEyePosition);
  vec3 h = normalize(l + normalize(-vEyePosition));
  float diffuse = max(dot(n, l), 0.0);
  float highlight = diffuse > 0.0 ? pow(max(dot(n, h), 0.0), Shininess) : 0.0;
  vec3 color = texel.rgb * (AmbientLight + LightColor * diffuse) + Specular * LightColor * highlight + Emission;
  gl_FragColor = vec4(color, texel.a * Opacity);
}
