// The few OpenGL operations that the GL-free model needs: releasing GPU names from destructors and
// ReleaseGL, uploading a texture and drawing an overlay's quad from virtual operations. The drawing
// library installs its implementation; GPU names exist only after it did, so releasing never finds
// it missing.
#pragma once

#include <cstdint>

namespace qvn {

class Texture;
struct DrawContext;

class GLDevice {
public:
    virtual ~GLDevice() = default;
    virtual void UploadTexture(Texture& texture, DrawContext& context) = 0;
    virtual void DeleteTexture(uint32_t name) = 0;
    virtual void DeleteBuffers(int32_t count, const uint32_t* names) = 0;
    // One textured quad in the caller's pixel projection, corners inclusive.
    virtual void DrawTexturedQuad(uint32_t texture, int32_t x0, int32_t y0, int32_t x1, int32_t y1) = 0;
};

void SetGLDevice(GLDevice* device);
// Stops the process when no device is installed: drawing without the drawing library is a
// programming error.
GLDevice& GetGLDevice();

}  // namespace qvn
