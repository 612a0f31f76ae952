#version 120
// Unlit, textured.
uniform mat4 ModelViewMatrix;
uniform mat4 ProjectionMatrix;
uniform mat3 TextureMatrix;
attribute vec3 Position;
attribute vec2 TexCoord;
varying vec2 vTexCoord;

void main() {
  vTexCoord = (TextureMatrix * vec3(TexCoord, 1.0)).xy;
  gl_Position = ProjectionMatrix * (ModelViewMatrix * vec4(Position, 1.0));
}
