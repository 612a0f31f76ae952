/*
 * Plays a path's key frames against the clock. Start shows the first frame and stamps the start
 * time, each Update interpolates at the elapsed time, and Finish jumps to the last frame and marks
 * the animation finished. The renderer's date follows the frames only when applyTime is set.
 */
#include "presets/ViewPresetPlayCameraPathAnimation.h"

#include "presets/CameraAnimationPreset.h"
#include "presets/KeyFrameInterpolation.h"
#include "presets/MonotonicClock.h"
#include "presets/RecordConversions.h"

namespace presets {

ViewPresetPlayCameraPathAnimation::ViewPresetPlayCameraPathAnimation(AnimationRenderer& r,
                                                                     const CameraAnimationPreset& preset,
                                                                     bool applyTime, MonotonicClock& clock)
    : PresetAnimation(r), preset_(&preset), clock_(&clock), applyTime_(applyTime) {}

void ViewPresetPlayCameraPathAnimation::Start() {
    if (HasEnded())
        return;
    const auto& keyFrames = preset_->keyFrames;
    if (keyFrames.empty()) {
        // An empty path completes at once without rendering a frame.
        CallCompletionHandler();
        return;
    }
    startTime_ = clock_->Seconds();
    // The path ends at the last key frame's time; Update completes once the elapsed time passes
    // it.
    duration_ = keyFrames.back().time;
    elapsed_ = 0;
    // keyIndex_ is reset so that AdvanceKeyIndex searches from the first frame; later updates
    // carry it forward.
    keyIndex_ = 0;
    const CameraKeyFrame& first = keyFrames.front();
    if (applyTime_)
        SetJulianDay(first.julianDay);
    RequestFrame(ToVec3(first.position), ToQuat(first.orientation), first.fieldOfView, RenderMode::Playback,
                 true);
}

void ViewPresetPlayCameraPathAnimation::Update() {
    if (HasEnded())
        return;
    const auto& keyFrames = preset_->keyFrames;
    if (finished || cancelled || keyFrames.empty()) {
        CallCompletionHandler();
        return;
    }
    elapsed_ = clock_->Seconds() - startTime_;
    // Playback also completes when AdvanceKeyIndex returns false.
    if (elapsed_ > duration_ || !AdvanceKeyIndex(keyFrames, elapsed_, keyIndex_)) {
        CallCompletionHandler();
        return;
    }
    const CameraKeyFrame k = InterpolateKeyFrames(keyFrames, keyIndex_, elapsed_, true);
    if (applyTime_)
        SetJulianDay(k.julianDay);
    RequestFrame(ToVec3(k.position), ToQuat(k.orientation), k.fieldOfView, RenderMode::Playback, true);
}

void ViewPresetPlayCameraPathAnimation::Finish() {
    const auto& keyFrames = preset_->keyFrames;
    if (!keyFrames.empty()) {
        const CameraKeyFrame& last = keyFrames.back();
        if (applyTime_)
            SetJulianDay(last.julianDay);
        RequestFrame(ToVec3(last.position), ToQuat(last.orientation), last.fieldOfView,
                     RenderMode::Navigation, true);
    }
    // finished is set even for an empty path, so the next Update calls the completion handler.
    finished = true;
}

}  // namespace presets
