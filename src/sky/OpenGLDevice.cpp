/*
 * Drives one offscreen sky target of kFaceSize x kFaceSize pixels, made in the constructor, and
 * forwards each call to it. Yaw and pitch are negated on the way in, while the getters return the
 * target's stored values unchanged. DumpSkybox reads back the target's pixels, wraps them in a
 * FreeImage bitmap and saves it as a PNG named after the face number.
 */
#include "sky/OpenGLDevice.h"

#include "base/BitmapFile.h"
#include "base/Log.h"
#include "sky/OffscreenSkyTarget.h"

#include <FreeImage.h>

#include <filesystem>

namespace sky {

OpenGLDevice::OpenGLDevice() : background_(std::make_unique<OffscreenSkyTarget>(kFaceSize, kFaceSize)) {}

OpenGLDevice::~OpenGLDevice() = default;

void OpenGLDevice::SetAtmosphere(Atmosphere* atmosphere) {
    background_->setAtm(atmosphere);
}

void OpenGLDevice::SetYaw(float yaw) {
    background_->setYaw(-yaw);
}

void OpenGLDevice::SetPitch(float pitch) {
    background_->setPitch(-pitch);
}

float OpenGLDevice::GetYaw() const {
    return background_->yaw();
}

float OpenGLDevice::GetPitch() const {
    return background_->pitch();
}

void OpenGLDevice::SetDrawSize(int size) {
    background_->setDrawSize(size);
}

bool OpenGLDevice::MakeCurrent() {
    return background_->makeCurrent();
}

void OpenGLDevice::ReleaseCurrent() {
    background_->releaseCurrent();
}

void OpenGLDevice::Draw() {
    background_->draw();
}

uint8_t* OpenGLDevice::GetBytes() {
    return background_->getBytes();
}

bool OpenGLDevice::DumpSkybox(unsigned n, const std::string& folder) {
    // Owns the buffer GetBytes returns, so it is freed with delete[] on every return path,
    // including the failures below.
    std::unique_ptr<uint8_t[]> bytes(GetBytes());
    if (!bytes)
        return false;
    // Each row is kFaceSize * 4 bytes (4096 at 1024 pixels), 32 bits per pixel. The masks read the
    // B, G, R, A bytes as red, green and blue, and TRUE marks the first row as the top one.
    FIBITMAP* bitmap = FreeImage_ConvertFromRawBits(bytes.get(), kFaceSize, kFaceSize, kFaceSize * 4, 32,
                                                    0xFF0000, 0xFF00, 0xFF, TRUE);
    if (!bitmap) {
        Log("Failed to generate skybox image.");
        return false;
    }
    // For example, n = 3 and folder "out" give "out/skybox-3.png".
    const std::string path =
        (std::filesystem::path(folder) / ("skybox-" + std::to_string(n) + ".png")).string();
    const bool saved = SaveBitmapFile(bitmap, path.c_str(), 0);
    // The bitmap is unloaded whether or not the save succeeded.
    FreeImage_Unload(bitmap);
    if (!saved)
        Log("Error: cannot write %s", path.c_str());
    return saved;
}

}  // namespace sky
