/*
 * Turns a preset's key frames into a movie, one frame per Update. The frame index times a fixed
 * step gives the animation time, and the key index advances to it. The interpolated camera is then
 * requested from the renderer or, when it matches the last one, reported through the repeat
 * handler. Finish restores the camera saved at construction.
 */
#include "presets/MovieAnimation.h"

#include "presets/AnimationRenderer.h"
#include "presets/CameraAnimationPreset.h"
#include "presets/KeyFrameInterpolation.h"
#include "presets/RecordConversions.h"

#include <cmath>
#include <limits>

namespace presets {

MovieAnimation::MovieAnimation(AnimationRenderer& r, const CameraAnimationPreset& preset, int width,
                               int height, int framesPerSecond, float cameraSpeed, int antialiasIndex)
    : PresetAnimation(r)
    , preset_(&preset)
    , saved_(r.RequestedCamera())
    , framesPerSecond_(framesPerSecond)
    , cameraSpeed_(cameraSpeed)
    , timeStep_(TimeStepFor(framesPerSecond, cameraSpeed))
    , keyFrames_(preset.keyFrames)
    , antialiasIndex_(antialiasIndex) {
    r.SetImageSize(width, height, antialiasIndex);
    if (!keyFrames_.empty()) {
        duration_ = keyFrames_.back().time;
        current_ = keyFrames_.front();
    }
    // A frame rate of 0 makes the step infinite or not a number, and a speed of 0 or below makes
    // it non-positive; either way one frame is counted.
    if (!(timeStep_ > 0) || !std::isfinite(timeStep_)) {
        frameCount_ = 1;
        return;
    }
    FrameCountFor(duration_, timeStep_, frameCount_);
}

float MovieAnimation::TimeStepFor(int framesPerSecond, float cameraSpeed) {
    return cameraSpeed * (1.0f / static_cast<float>(framesPerSecond));
}

bool MovieAnimation::FrameCountFor(double duration, float timeStep, uint32_t& count) {
    // With 2 frames per second and speed 1 the step is 0.5, so a duration of 10 gives 20.
    const double frames = std::floor(duration / timeStep);
    if (!(frames < static_cast<double>(kMaxMovieFrames))) {
        count = std::numeric_limits<uint32_t>::max();
        return false;
    }
    count = frames > 0 ? static_cast<uint32_t>(frames) : 0;
    return true;
}

void MovieAnimation::SetRepeatFrameHandler(RepeatFrameHandler handler, void* userData) {
    repeatFrame_ = handler;
    repeatFrameUserData_ = userData;
}

void MovieAnimation::Start() {
    Update();
}

void MovieAnimation::Update() {
    if (HasEnded())
        return;
    if (finished || cancelled || keyFrames_.empty()) {
        CallCompletionHandler();
        return;
    }
    const bool validStep = timeStep_ > 0 && std::isfinite(timeStep_);
    // Without a usable step only frame 0 is made; a frame counter at its limit ends the movie too.
    if ((!validStep && frameIndex_ > 0) || frameIndex_ == std::numeric_limits<uint32_t>::max()) {
        CallCompletionHandler();
        return;
    }
    // The time comes from the index each frame rather than from a running sum, so no error builds
    // up over a long movie.
    time_ = validStep ? static_cast<double>(static_cast<float>(frameIndex_) * timeStep_) : 0.0;
    // With a step of 0.5 and the last key frame at 10, frame 20 has time 10. AdvanceKeyIndex then
    // runs past the last key frame, and the movie ends after frames 0 to 19.
    if (time_ > duration_ || !AdvanceKeyIndex(keyFrames_, time_, keyIndex_)) {
        CallCompletionHandler();
        return;
    }
    const CameraKeyFrame k = InterpolateKeyFrames(keyFrames_, keyIndex_, time_, false);
    const bool first = frameIndex_ == 0;
    // Counted before the repeat check, so a repeated frame still advances FrameIndex. Frame 0 is
    // rendered even though current_ already holds the first key frame.
    ++frameIndex_;
    if (!first && SameCamera(k, current_)) {
        if (repeatFrame_ != nullptr)
            repeatFrame_(repeatFrameUserData_);
        return;
    }
    current_ = k;
    if (renderer != nullptr)
        renderer->MarkSceneDirty();
    if (preset_->useTime)
        SetJulianDay(k.julianDay);
    RequestFrame(ToVec3(k.position), ToQuat(k.orientation), k.fieldOfView,
                 preview_ ? RenderMode::Preview : RenderMode::Capture, false);
}

void MovieAnimation::Finish() {
    if (renderer != nullptr)
        renderer->Render(saved_, RenderMode::Settings, true);
}

}  // namespace presets
