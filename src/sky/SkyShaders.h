#pragma once

// GLSL sources of the sky model: one full-screen pass for the sky (daylight model, sun disc,
// twilight, night, haze, ground) and one for the cloud layers, both evaluated per pixel from the
// view direction so that neighbouring cube faces meet without seams.

namespace sky {

extern const char* const kFullScreenVertexShader;
// Prefix of both fragment shaders: the pixel's view direction (sky frame, y up) and the display
// mapping of a radiance in kcd/m^2.
extern const char* const kFragmentShaderCommon;
extern const char* const kSkyFragmentShader;
extern const char* const kCloudFragmentShader;

}  // namespace sky
