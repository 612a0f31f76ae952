#version 120
uniform vec3 Diffuse;
uniform float Opacity;
uniform float AlphaThreshold;

void main() {
  if (Opacity < AlphaThreshold) discard;
  gl_FragColor = vec4(Diffuse, Opacity);
}
