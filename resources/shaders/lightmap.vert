#version 120
// Baked light from the node's light map, textured.
uniform mat4 ModelViewMatrix;
uniform mat4 ProjectionMatrix;
uniform mat3 TextureMatrix;
attribute vec3 Position;
attribute vec2 TexCoord;
attribute vec3 Color;
attribute vec2 LmCoord;
varying vec2 vTexCoord;
varying vec3 vColor;
varying vec2 vLmCoord;

void main() {
  vTexCoord = (TextureMatrix * vec3(TexCoord, 1.0)).xy;
  vColor = Color;
  vLmCoord = LmCoord;
  gl_Position = ProjectionMatrix * (ModelViewMatrix * vec4(Position, 1.0));
}
