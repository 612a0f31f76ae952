#pragma once

// A preset's movie animation as the frame loop's camera path. The animation reports a repeated
// frame and its end through handlers called inside Update; here they only leave a note, so that
// the loop decides what runs next (no nested Update for a long hold, and the animation is never
// deleted from inside its own call).

#include "movie/MovieFramePath.h"

namespace presets {
class MovieAnimation;
}

class MovieAnimationPath : public movie::MovieFramePath {
public:
    // The animation is not owned; it must outlive this path's calls.
    explicit MovieAnimationPath(presets::MovieAnimation& animation);

    movie::MovieStep Advance() override;
    void Cancel() override;
    uint32_t FrameIndex() const override;
    uint32_t FrameCount() const override;

    bool HasEnded() const { return ended_; }

private:
    static void RepeatFrame(void* userData);
    static void AnimationEnded(void* userData);

    presets::MovieAnimation& animation_;
    bool started_ = false;
    bool repeated_ = false;
    bool ended_ = false;
};
