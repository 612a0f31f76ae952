#pragma once

// The camera side of a movie: the animation that computes the camera of each frame and asks the
// renderer for it. A requested frame comes back later, through MovieFrameLoop::DidRenderFrame.

#include <cstdint>

namespace movie {

enum class MovieStep {
    RenderRequested,  // the next frame's camera was requested from the renderer
    RepeatPrevious,   // the next frame shows the previous camera: append the last image again
    Ended,            // the path is over (or was cancelled); nothing was requested
};

class MovieFramePath {
public:
    virtual ~MovieFramePath() = default;
    // The first call starts the path (frame 0), every further call moves to the next frame. It
    // reports what happened instead of calling back, so that the caller decides what runs next.
    virtual MovieStep Advance() = 0;
    // Makes the next Advance end the path.
    virtual void Cancel() = 0;
    // Frames requested so far and the expected total, for the progress display.
    virtual uint32_t FrameIndex() const = 0;
    virtual uint32_t FrameCount() const = 0;
};

}  // namespace movie
