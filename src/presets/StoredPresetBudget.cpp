/*
 * Estimates the memory a decoded preset holds, and lets StoredPresetBudget admit presets until
 * their estimated total would pass its cap.
 */
#include "presets/StoredPresetBudget.h"

#include "presets/CameraKeyAnimationPreset.h"
#include "presets/Preset.h"
#include "presets/ViewPreset.h"

#include <string>

namespace presets {
namespace {

size_t StringBytes(const std::wstring& s) {
    // Counts characters times the width of wchar_t; spare string capacity is not counted.
    return s.size() * sizeof(wchar_t);
}

// The strings every kind holds, beside its object.
size_t CommonBytes(const Preset& preset) {
    return StringBytes(preset.id) + StringBytes(preset.name) + StringBytes(preset.extra);
}

}  // namespace

size_t PresetMemoryBytes(const Preset& preset) {
    size_t bytes = CommonBytes(preset);
    // Any animation path is measured by its key frame storage. Anything else is counted as a
    // ViewPreset.
    if (const auto* path = dynamic_cast<const CameraAnimationPreset*>(&preset)) {
        bytes += sizeof(CameraAnimationPreset) + path->keyFrames.capacity() * sizeof(CameraKeyFrame);
        if (const auto* animation = dynamic_cast<const CameraKeyAnimationPreset*>(&preset)) {
            // Only the size the key animation adds is counted, since sizeof(CameraAnimationPreset)
            // was counted above.
            bytes += sizeof(CameraKeyAnimationPreset) - sizeof(CameraAnimationPreset);
            bytes += animation->viewPresets.capacity() * sizeof(ViewPreset);
            for (const ViewPreset& view : animation->viewPresets)
                bytes += CommonBytes(view);
        }
        return bytes;
    }
    return bytes + sizeof(ViewPreset);
}

bool StoredPresetBudget::Admit(const Preset& preset) {
    const size_t bytes = PresetMemoryBytes(preset);
    // Comparing against cap_ - used_ cannot overflow, and used_ never passes cap_. For example,
    // with cap 100 and 90 used, a preset of 10 bytes is admitted and one of 11 is refused.
    if (bytes > cap_ - used_) {
        ++refused_;
        return false;
    }
    used_ += bytes;
    return true;
}

}  // namespace presets
