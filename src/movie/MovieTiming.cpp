/*
 * Turns a frame rate and a camera speed into a single-precision animation step, derives frame
 * counts and frame times from it, and builds the progress display.
 */
#include "movie/MovieTiming.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace movie {

float MovieTimeStep(int framesPerSecond, float cameraSpeed) {
    // The negated comparison also rejects a NaN speed.
    if (framesPerSecond <= 0 || !(cameraSpeed > 0.0f) || !std::isfinite(cameraSpeed))
        return 0.0f;
    return cameraSpeed * (1.0f / float(framesPerSecond));
}

uint32_t MovieFrameCount(double duration, float timeStep) {
    if (!(timeStep > 0.0f) || !(duration > 0.0))
        return 0;
    // Example: 10 s at 30 fps and speed 1. The float step is slightly above 1/30, so 10 / step is
    // just under 300 and floors to 299.
    const double frames = std::floor(duration / double(timeStep));
    if (!(frames < double(std::numeric_limits<uint32_t>::max())))
        return std::numeric_limits<uint32_t>::max();
    return uint32_t(frames);
}

double MovieFrameTime(uint32_t frameIndex, float timeStep) {
    return double(float(frameIndex) * timeStep);
}

MovieProgress ComputeMovieProgress(uint32_t frameIndex, uint32_t frameCount) {
    MovieProgress progress;
    progress.frameCount = frameCount;
    // With the 299 above, an index of 300 is clamped to 299 and shows 100 %.
    progress.frameIndex = frameIndex < frameCount ? frameIndex : frameCount;
    if (frameCount == 0)
        progress.percent = frameIndex > 0 ? 100.0 : 0.0;
    else
        progress.percent = double(progress.frameIndex) * 100.0 / double(frameCount);
    return progress;
}

std::string MovieStatusText(const MovieProgress& progress) {
    char text[96];
    std::snprintf(text, sizeof text, "Encoding %u/%u frames (%.1f %%)", progress.frameIndex,
                  progress.frameCount, progress.percent);
    return text;
}

}  // namespace movie
