/*
 * Drives the animation one step per Advance: the first call starts it, and later calls update it.
 * The handlers run during Start or Update and only set flags, which Advance then turns into a step
 * result.
 */
#include "app/MovieAnimationPath.h"

#include "presets/MovieAnimation.h"

MovieAnimationPath::MovieAnimationPath(presets::MovieAnimation& animation) : animation_(animation) {
    animation_.SetRepeatFrameHandler(&MovieAnimationPath::RepeatFrame, this);
    animation_.SetCompletionHandler(&MovieAnimationPath::AnimationEnded, this);
}

movie::MovieStep MovieAnimationPath::Advance() {
    if (ended_)
        return movie::MovieStep::Ended;
    // This is cleared every step so that a repeat noted by an earlier Update does not carry over.
    repeated_ = false;
    if (!started_) {
        started_ = true;
        animation_.Start();
    } else {
        animation_.Update();
    }
    // The end is checked again after the call because the completion handler may run inside Start
    // or Update; an end outranks a repeat.
    if (ended_)
        return movie::MovieStep::Ended;
    return repeated_ ? movie::MovieStep::RepeatPrevious : movie::MovieStep::RenderRequested;
}

void MovieAnimationPath::Cancel() {
    animation_.Cancel();
}

uint32_t MovieAnimationPath::FrameIndex() const {
    return animation_.FrameIndex();
}

uint32_t MovieAnimationPath::FrameCount() const {
    return animation_.FrameCount();
}

void MovieAnimationPath::RepeatFrame(void* userData) {
    static_cast<MovieAnimationPath*>(userData)->repeated_ = true;
}

void MovieAnimationPath::AnimationEnded(void* userData) {
    static_cast<MovieAnimationPath*>(userData)->ended_ = true;
}
