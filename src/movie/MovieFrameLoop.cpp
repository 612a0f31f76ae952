/*
 * Drives a movie one frame at a time between a camera path and a sink. Start advances the path,
 * and each rendered frame is kept as lastFrame_ and appended; only an accepted append moves the
 * path on. A NotReady append parks the loop in WaitingForSink until SinkBecameReady retries the
 * same frame. RepeatPrevious steps re-append the kept frame inside EncodeLastFrame's loop. Every
 * ending goes through End, which clears the kept frame and hands the result to the end handler.
 */
#include "movie/MovieFrameLoop.h"

#include "base/Log.h"

#include <utility>

namespace movie {

MovieFrameLoop::MovieFrameLoop(MovieFramePath& path, MovieFrameSink& sink, ProgressHandler progress,
                               EndHandler end)
    : path_(path), sink_(sink), progress_(std::move(progress)), end_(std::move(end)) {}

void MovieFrameLoop::Start() {
    if (state_ != State::Idle)
        return;
    state_ = State::WaitingForFrame;
    const MovieStep step = path_.Advance();
    if (step == MovieStep::RepeatPrevious) {
        // Frame 0 has nothing before it to repeat.
        Log("Movie path asked to repeat a frame before the first one");
        End(MovieEnd::Failed);
        return;
    }
    HandleStep(step);
}

void MovieFrameLoop::DidRenderFrame(MovieFrame frame) {
    // A frame that arrives while the loop waits for the sink, or after the end, is dropped here.
    if (state_ != State::WaitingForFrame)
        return;
    lastFrame_ = std::move(frame);
    EncodeLastFrame();
}

void MovieFrameLoop::SinkBecameReady() {
    if (state_ != State::WaitingForSink)
        return;
    EncodeLastFrame();
}

void MovieFrameLoop::Cancel() {
    if (!IsRunning())
        return;
    // The flag only chooses Cancelled over Completed once the path later reports Ended.
    cancelled_ = true;
    path_.Cancel();
}

void MovieFrameLoop::HandleStep(MovieStep step) {
    switch (step) {
        case MovieStep::RenderRequested:
            state_ = State::WaitingForFrame;
            return;
        case MovieStep::Ended:
            End(cancelled_ ? MovieEnd::Cancelled : MovieEnd::Completed);
            return;
        // Not reached from Start or EncodeLastFrame, since both handle a repeat themselves before
        // calling.
        case MovieStep::RepeatPrevious:
            break;
    }
}

// Appends the last frame, then moves the path on; a repeat appends the same frame again in the
// next round of the loop.
void MovieFrameLoop::EncodeLastFrame() {
    for (;;) {
        if (progress_)
            progress_(ComputeMovieProgress(path_.FrameIndex(), path_.FrameCount()));
        switch (sink_.EncodeOneFrame(lastFrame_.pixels)) {
            case AppendResult::NotReady:
                state_ = State::WaitingForSink;
                return;
            case AppendResult::Failed:
                End(MovieEnd::Failed);
                return;
            case AppendResult::Appended:
                break;
        }
        const MovieStep step = path_.Advance();
        if (step != MovieStep::RepeatPrevious) {
            HandleStep(step);
            return;
        }
    }
}

void MovieFrameLoop::End(MovieEnd end) {
    state_ = State::Ended;
    lastFrame_ = MovieFrame{};
    // Moved out first: the handler may destroy this loop.
    EndHandler handler = std::move(end_);
    if (handler)
        handler(end);
}

}  // namespace movie
