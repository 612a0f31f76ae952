#version 120
// Baked light from the node's light map, one colour.
uniform mat4 ModelViewMatrix;
uniform mat4 ProjectionMatrix;
attribute vec3 Position;
attribute vec3 Color;
attribute vec2 LmCoord;
varying vec3 vColor;
varying vec2 vLmCoord;

void main() {
  vColor = Color;
  vLmCoord = LmCoord;
  gl_Position = ProjectionMatrix * (ModelViewMatrix * vec4(Position, 1.0));
}
