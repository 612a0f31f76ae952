#version 120
// Lit by one point light, one colour.
uniform mat4 ModelViewMatrix;
uniform mat4 ProjectionMatrix;
uniform mat3 NormalMatrix;
attribute vec3 Position;
attribute vec3 Normal;
varying vec3 vEyePosition;
varying vec3 vNormal;

void main() {
  vec4 eye = ModelViewMatrix * vec4(Position, 1.0);
  vEyePosition = eye.xyz;
  vNormal = NormalMatrix * Normal;
  gl_Position = ProjectionMatrix * eye;
}
