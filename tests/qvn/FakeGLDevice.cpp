/*
 * Installs itself as the global GL device for its lifetime and fakes uploads by counting them and
 * handing out increasing names.
 */
#include "FakeGLDevice.h"

#include "qvn/DrawContext.h"
#include "qvn/Texture.h"

namespace qvn::testing {

FakeGLDevice::FakeGLDevice() {
    SetGLDevice(this);
}
FakeGLDevice::~FakeGLDevice() {
    SetGLDevice(nullptr);
}

void FakeGLDevice::UploadTexture(Texture& texture, DrawContext& context) {
    ++uploads;
    texture.glName = nextName++;
    if (context.releaseCpuData)
        texture.pixels.reset();
}

}  // namespace qvn::testing
