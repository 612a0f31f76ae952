// Reads arbitrary bytes as a stored preset buffer. A preset that is read holds only finite
// numbers, and its own buffer reads back to the same buffer.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "presets/CameraAnimationPreset.h"
#include "presets/CameraKeyAnimationPreset.h"
#include "presets/PresetBuffer.h"
#include "presets/ViewPreset.h"

namespace {

bool Finite(const Eigen::Vector3f& p, const Eigen::Quaternionf& q) {
    return p.allFinite() && q.coeffs().allFinite();
}

bool Finite(const presets::ViewPreset& v) {
    return Finite(v.position, v.orientation) && std::isfinite(v.fieldOfView) && std::isfinite(v.eyeHeight);
}

bool Finite(const presets::Preset& p) {
    if (!std::isfinite(p.julianDay) || !std::isfinite(p.latitude) || !std::isfinite(p.longitude) ||
        !std::isfinite(p.sunAzimuth))
        return false;
    if (const auto* view = dynamic_cast<const presets::ViewPreset*>(&p))
        return Finite(*view);
    if (const auto* path = dynamic_cast<const presets::CameraAnimationPreset*>(&p)) {
        for (const presets::CameraKeyFrame& k : path->keyFrames)
            if (!std::isfinite(k.time) || !Finite(k.position, k.orientation) ||
                !std::isfinite(k.fieldOfView) || !std::isfinite(k.julianDay) || !std::isfinite(k.sunAzimuth))
                return false;
        if (const auto* keys = dynamic_cast<const presets::CameraKeyAnimationPreset*>(&p))
            for (const presets::ViewPreset& v : keys->viewPresets)
                if (!Finite(v))
                    return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::shared_ptr<presets::Preset> preset = presets::ReadPresetBuffer(data, size);
    if (!preset)
        return 0;
    if (!Finite(*preset))
        __builtin_trap();
    // A fresh id may have replaced a foreign one: from the first rewrite on, the bytes are stable.
    const std::vector<uint8_t> written = presets::WritePresetBuffer(*preset);
    const std::shared_ptr<presets::Preset> again = presets::ReadPresetBuffer(written);
    if (!again || presets::WritePresetBuffer(*again) != written)
        __builtin_trap();
    return 0;
}
