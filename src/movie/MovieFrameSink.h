#pragma once

// Where the frame loop appends its frames: the encoder, or a scripted sink in tests.

#include "movie/MovieFrame.h"

namespace movie {

enum class AppendResult {
    Appended,  // the frame is queued for the movie at the next presentation time
    NotReady,  // nothing was taken; the sink announces when it is ready again
    Failed,    // the movie has ended in failure and its partial file is gone
};

class MovieFrameSink {
public:
    virtual ~MovieFrameSink() = default;
    virtual AppendResult EncodeOneFrame(const RgbFrame& frame) = 0;
};

}  // namespace movie
