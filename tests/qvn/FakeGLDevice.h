// Records what the model asks of the GL, so that the model's release and upload rules can be
// tested without a context.
#pragma once

#include "qvn/GLDevice.h"

#include <cstdint>
#include <vector>

namespace qvn::testing {

struct QuadCall {
    uint32_t texture;
    int32_t x0, y0, x1, y1;
};

class FakeGLDevice : public GLDevice {
public:
    FakeGLDevice();
    ~FakeGLDevice() override;

    void UploadTexture(Texture& texture, DrawContext& context) override;
    void DeleteTexture(uint32_t name) override { deletedTextures.push_back(name); }
    void DeleteBuffers(int32_t count, const uint32_t* names) override {
        deletedBuffers.insert(deletedBuffers.end(), names, names + count);
    }
    void DrawTexturedQuad(uint32_t texture, int32_t x0, int32_t y0, int32_t x1, int32_t y1) override {
        quads.push_back({texture, x0, y0, x1, y1});
    }

    uint32_t nextName = 100;
    int uploads = 0;
    std::vector<uint32_t> deletedTextures;
    std::vector<uint32_t> deletedBuffers;
    std::vector<QuadCall> quads;
};

}  // namespace qvn::testing
