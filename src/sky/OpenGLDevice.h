#pragma once

// The offscreen sky renderer as the renderer object drives it: one 1024 x 1024 target per
// device; for each cube face set pitch and yaw, draw, and read the pixels back. Every call
// happens with GlobalSkyLock held, after MakeCurrent; ReleaseCurrent before unlocking.

#include <cstdint>
#include <memory>
#include <string>

namespace sky {

class Atmosphere;
class OffscreenSkyTarget;

class OpenGLDevice {
public:
    static constexpr int kFaceSize = 1024;

    OpenGLDevice();
    virtual ~OpenGLDevice();
    OpenGLDevice(const OpenGLDevice&) = delete;
    OpenGLDevice& operator=(const OpenGLDevice&) = delete;

    void SetAtmosphere(Atmosphere* atmosphere);
    // Both are handed on negated.
    void SetYaw(float yaw);
    void SetPitch(float pitch);
    float GetYaw() const;
    float GetPitch() const;
    // Faces drawn at size x size pixels and widened to kFaceSize (previews); kFaceSize by default.
    void SetDrawSize(int size);
    bool MakeCurrent();
    void ReleaseCurrent();
    void Draw();
    // A new buffer of kFaceSize x kFaceSize B, G, R, A pixels, rows from the top, or null when
    // reading back fails.
    uint8_t* GetBytes();
    // Writes the current target as "skybox-<n>.png" into folder; false when that fails.
    bool DumpSkybox(unsigned n, const std::string& folder);

private:
    std::unique_ptr<OffscreenSkyTarget> background_;
};

}  // namespace sky
