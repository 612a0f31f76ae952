#pragma once

// Frame timing of a movie made from a camera path, and the progress shown while it is written.

#include <cstdint>
#include <string>

namespace movie {

// Seconds of animation per movie frame, in single precision as the animation steps with it.
// 0 when the frame rate or the speed is not positive.
float MovieTimeStep(int framesPerSecond, float cameraSpeed);

// The expected number of frames of a path of `duration` seconds: the whole part of
// duration / timeStep. 0 for a step that is not positive, and at most UINT32_MAX.
uint32_t MovieFrameCount(double duration, float timeStep);

// Animation time of frame k, computed in single precision and widened, as the animation does.
double MovieFrameTime(uint32_t frameIndex, float timeStep);

struct MovieProgress {
    uint32_t frameIndex = 0;  // clamped to frameCount
    uint32_t frameCount = 0;
    double percent = 0.0;  // 0 to 100
};

// The progress for frameIndex frames requested of frameCount. The index can pass the count by one
// (the count is rounded down), so it is clamped; a count of 0 shows 100 % once a frame exists.
MovieProgress ComputeMovieProgress(uint32_t frameIndex, uint32_t frameCount);

// "Encoding %u/%u frames (%.1f %%)".
std::string MovieStatusText(const MovieProgress& progress);

}  // namespace movie
