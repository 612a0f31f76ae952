#version 120
uniform float Opacity;
uniform sampler2D TexSampler;
uniform float AlphaThreshold;
varying vec2 vTexCoord;

void main() {
  vec4 texel = texture2D(TexSampler, vTexCoord);
  // Cut-out: texels below the threshold leave no fragment (and no depth).
  if (texel.a < AlphaThreshold) discard;
  gl_FragColor = vec4(texel.rgb, texel.a * Opacity);
}
