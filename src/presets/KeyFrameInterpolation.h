// The camera between two key frames at a time of an animation, as playback and movies step through
// a key-frame list. The index never leaves the list, whatever the times hold.
#pragma once

#include "presets/CameraKeyFrame.h"

#include <cstdint>
#include <vector>

namespace presets {

// Moves keyIndex past every key frame with a time <= time. Returns false when it reached the end of
// the list (time at or past the last key frame), true otherwise.
bool AdvanceKeyIndex(const std::vector<CameraKeyFrame>& keyFrames, double time, uint64_t& keyIndex);

// The camera at time between key frames keyIndex - 1 and keyIndex (keyIndex within the list):
// position and field of view linear, orientation by slerp (levelled when asked), date by
// InterpolateJulianDay. Before the first key frame, and for a fraction that is not a number (equal
// times), the nearer key frame; the fraction is held to [0, 1].
CameraKeyFrame InterpolateKeyFrames(const std::vector<CameraKeyFrame>& keyFrames, uint64_t keyIndex,
                                    double time, bool level);

// Two cameras that show the same picture: position within 1e-5, angle below 0.001, field of view
// within 1e-5 and date within 1e-7 days.
bool SameCamera(const CameraKeyFrame& a, const CameraKeyFrame& b);

}  // namespace presets
