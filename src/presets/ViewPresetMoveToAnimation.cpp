/*
 * Drives the fly-to. The constructor records the renderer's camera, and Start stamps the clock or
 * completes at once when already on the view. Each Update blends position linearly and orientation
 * by slerp with EasedFraction of the elapsed time. Finish renders the exact target in Settings
 * mode.
 */
#include "presets/ViewPresetMoveToAnimation.h"

#include "presets/AnimationRenderer.h"
#include "presets/MonotonicClock.h"
#include "presets/RecordConversions.h"
#include "presets/ViewPreset.h"
#include "qvn/Spline.h"

namespace presets {

namespace {
// The ease-in quarter covers 1/6 of the way, the middle half 2/3 and the ease-out 1/6, adding up
// to 1. Speed at the end of the ease-in (2/6 over 0.25 duration) equals the linear speed (2/3 over
// 0.5 duration), so there is no jump.
constexpr float kEaseInArea = 1.0f / 6.0f;
constexpr float kLinearArea = 2.0f / 3.0f;
}  // namespace

ViewPresetMoveToAnimation::ViewPresetMoveToAnimation(AnimationRenderer& r, const ViewPreset& preset,
                                                     MonotonicClock& clock)
    : PresetAnimation(r)
    , preset_(&preset)
    , clock_(&clock)
    , startPosition_(ToEigen(r.RequestedCamera().position))
    , startOrientation_(ToEigen(r.CameraOrientation())) {
    if (preset.useTime)
        SetJulianDay(preset.julianDay);
}

// With duration 2: e 0.25 gives 0.25² × 1/6 ≈ 0.042, e 1 gives 1/6 + 0.5 × 2/3 = 0.5, e 1.75 gives
// ≈ 0.958, and e 2 gives 1.
float ViewPresetMoveToAnimation::EasedFraction(float e, float duration) {
    const float easeInEnd = 0.25f * duration;
    const float easeOutStart = 0.75f * duration;
    if (e < easeInEnd) {
        const float x = e / easeInEnd;
        return x * x * kEaseInArea;
    }
    if (e < easeOutStart)
        return kEaseInArea + (e - easeInEnd) / (easeOutStart - easeInEnd) * kLinearArea;
    const float x = (duration - e) / easeInEnd;
    return 1 - x * x * kEaseInArea;
}

void ViewPresetMoveToAnimation::Start() {
    if (HasEnded())
        return;
    endTime_ = duration_;
    startTime_ = clock_->Seconds();
    // A camera that already stands on the view has nowhere to fly: Finish shows the view.
    if ((startPosition_ - preset_->position).norm() < 1e-5f &&
        qvn::QuaternionAngle(startOrientation_, preset_->orientation) < 1e-5f) {
        // Nothing is rendered here; the completion handler leaves the final view to Finish.
        CallCompletionHandler();
        return;
    }
    Update();
}

void ViewPresetMoveToAnimation::Update() {
    if (HasEnded())
        return;
    if (finished || cancelled) {
        CallCompletionHandler();
        return;
    }
    const auto e = static_cast<float>(clock_->Seconds() - startTime_);
    // The test is strictly greater, so e equal to endTime_ still renders a frame.
    if (e > endTime_) {
        CallCompletionHandler();
        return;
    }
    const float h = EasedFraction(e, duration_);
    const Eigen::Vector3f position = preset_->position * h + startPosition_ * (1 - h);
    const Eigen::Quaternionf orientation = startOrientation_.slerp(h, preset_->orientation);
    // Frames in flight use Preview mode; only Finish uses Settings.
    RequestFrame(ToVec3(position), ToQuat(orientation), preset_->fieldOfView, RenderMode::Preview, true);
}

void ViewPresetMoveToAnimation::Finish() {
    RequestFrame(ToVec3(preset_->position), ToQuat(preset_->orientation), preset_->fieldOfView,
                 RenderMode::Settings, true);
}

}  // namespace presets
