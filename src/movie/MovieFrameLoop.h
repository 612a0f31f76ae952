#pragma once

// The frame loop of a movie: each finished frame is appended, and only once it has been taken does
// the path move on to the next camera; a frame the sink cannot take yet waits until the sink is
// ready again, so no frame is ever dropped. Frames that repeat the previous camera are appended
// again in a loop (a long hold costs no stack).
//
// All calls on one thread (the GUI thread). The end handler is the last thing the loop does: the
// owner may destroy the loop, the path and the sink from inside it.

#include "movie/MovieFrame.h"
#include "movie/MovieFramePath.h"
#include "movie/MovieFrameSink.h"
#include "movie/MovieTiming.h"

#include <functional>

namespace movie {

enum class MovieEnd {
    Completed,  // the path ended; the movie is to be finished
    Cancelled,  // ended by Cancel; the movie is to be finished (a complete, shorter file)
    Failed,     // the sink failed; its file is already gone
};

class MovieFrameLoop {
public:
    using ProgressHandler = std::function<void(const MovieProgress&)>;
    using EndHandler = std::function<void(MovieEnd)>;

    // Neither path nor sink is owned; both must outlive the loop's calls.
    MovieFrameLoop(MovieFramePath& path, MovieFrameSink& sink, ProgressHandler progress, EndHandler end);

    // Starts the path (requests frame 0). The end handler may run from here (an empty path).
    void Start();
    // A frame finished by the renderer for the last requested camera; ignored when none is due.
    void DidRenderFrame(MovieFrame frame);
    // The sink's announcement that it can take a frame again (handed over to the loop's thread).
    void SinkBecameReady();
    // The path ends at its next step; the frame being rendered or waiting is still appended.
    void Cancel();

    bool IsRunning() const { return state_ != State::Ended && state_ != State::Idle; }
    bool IsWaitingForSink() const { return state_ == State::WaitingForSink; }

private:
    enum class State {
        Idle,
        WaitingForFrame,
        WaitingForSink,
        Ended
    };

    void HandleStep(MovieStep step);
    void EncodeLastFrame();
    void End(MovieEnd end);

    MovieFramePath& path_;
    MovieFrameSink& sink_;
    ProgressHandler progress_;
    EndHandler end_;
    MovieFrame lastFrame_;
    State state_ = State::Idle;
    bool cancelled_ = false;
};

}  // namespace movie
