#version 120
// Edges in one colour.
uniform mat4 ModelViewMatrix;
uniform mat4 ProjectionMatrix;
attribute vec3 Position;

void main() {
  gl_Position = ProjectionMatrix * (ModelViewMatrix * vec4(Position, 1.0));
}
