#version 120
// Lit by one point light, textured.
uniform mat4 ModelViewMatrix;
uniform mat4 ProjectionMatrix;
uniform mat3 NormalMatrix;
uniform mat3 TextureMatrix;
attribute vec3 Position;
attribute vec3 Normal;
attribute vec2 TexCoord;
varying vec3 vEyePosition;
varying vec3 vNormal;
varying vec2 vTexCoord;

void main() {
  vec4 eye = ModelViewMatrix * vec4(Position, 1.0);
  vEyePosition = eye.xyz;
  vNormal = NormalMatrix * Normal;
  vTexCoord = (TextureMatrix * vec3(TexCoord, 1.0)).xy;
  gl_Position = ProjectionMatrix * eye;
}
