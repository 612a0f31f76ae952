#version 120
// Unlit, one colour.
uniform mat4 ModelViewMatrix;
uniform mat4 ProjectionMatrix;
attribute vec3 Position;

void main() {
  gl_Position = ProjectionMatrix * (ModelViewMatrix * vec4(Position, 1.0));
}
