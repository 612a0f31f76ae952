// Plays a camera preset's key frames on the clock: every finished frame asks for the camera of the
// present moment, so slow frames drop key frames rather than slowing the path down.
#pragma once

#include "presets/PresetAnimation.h"

#include <cstdint>

namespace presets {

class CameraAnimationPreset;
class MonotonicClock;

class ViewPresetPlayCameraPathAnimation : public PresetAnimation {
public:
    // applyTime: also set the renderer's date from the key frames.
    ViewPresetPlayCameraPathAnimation(AnimationRenderer& renderer, const CameraAnimationPreset& preset,
                                      bool applyTime, MonotonicClock& clock);

    void Start() override;
    void Update() override;
    void Finish() override;

private:
    const CameraAnimationPreset* preset_;
    MonotonicClock* clock_;
    bool applyTime_;
    double startTime_ = 0;
    double duration_ = 0;
    double elapsed_ = 0;
    uint64_t keyIndex_ = 0;
};

}  // namespace presets
