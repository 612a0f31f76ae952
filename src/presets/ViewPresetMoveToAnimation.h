// A two-second fly-to from the renderer's camera to a view preset: quadratic ease-in over the first
// quarter, constant speed over the middle half, quadratic ease-out over the last quarter.
#pragma once

#include "presets/PresetAnimation.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace presets {

class MonotonicClock;
class ViewPreset;

class ViewPresetMoveToAnimation : public PresetAnimation {
public:
    // Takes the start camera from the renderer; sets the renderer's date at once when the view uses
    // its time.
    ViewPresetMoveToAnimation(AnimationRenderer& renderer, const ViewPreset& preset, MonotonicClock& clock);

    void Start() override;
    void Update() override;
    void Finish() override;

    // The blend from the start (0) to the preset (1) after e seconds of a fly-to of the given duration.
    static float EasedFraction(float e, float duration);

private:
    const ViewPreset* preset_;
    MonotonicClock* clock_;
    float duration_ = 2.0f;
    Eigen::Vector3f startPosition_;
    Eigen::Quaternionf startOrientation_;
    float endTime_ = 2.0f;
    double startTime_ = 0;
};

}  // namespace presets
