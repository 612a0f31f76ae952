// A tour: holds each view, then flies to the next in a fixed time.
#pragma once

#include "presets/CameraKeyAnimationPreset.h"

namespace presets {

class TourAnimationPreset : public CameraKeyAnimationPreset {
public:
    // An empty tour to read into.
    TourAnimationPreset();
    // Holds: firstHold on the first view, lastHold on the last, middleHold on the others; travelTime
    // from one view to the next. All in seconds.
    TourAnimationPreset(const std::vector<ViewPreset>& views, const std::wstring& name, bool useTime,
                        int mark, double julianDay, double latitude, double longitude, float sunAzimuth,
                        float firstHold, float lastHold, float travelTime, float middleHold);
};

std::vector<CameraKeyFrame> BuildTourKeyFrames(const std::vector<ViewPreset>& views, float firstHold,
                                               float lastHold, float travelTime, float middleHold);

}  // namespace presets
