// A key-frame animation through a list of view presets: the camera moves along a spline through
// their positions at a given speed and turns at most an eighth of a turn per second.
#pragma once

#include "presets/CameraAnimationPreset.h"
#include "presets/ViewPreset.h"

#include <vector>

namespace presets {

class CameraKeyAnimationPreset : public CameraAnimationPreset {
public:
    // An empty animation to read into.
    CameraKeyAnimationPreset();
    // Builds the key frames from copies of the views (positions, orientations and the first view's
    // field of view); speed in units per second, pauses in seconds. No views give no key frames.
    CameraKeyAnimationPreset(const std::vector<ViewPreset>& views, const std::wstring& name, bool useTime,
                             int mark, float speed, double julianDay, double latitude, double longitude,
                             float sunAzimuth, float startPause, float endPause);

    void Write(PresetWriter& out) const override;
    void Read(PresetReader& in) override;

    std::vector<ViewPreset> viewPresets;  // the views it was built from, in list order

protected:
    explicit CameraKeyAnimationPreset(PresetKind kind);
};

// The key frames of a key-frame animation (see the constructor above).
std::vector<CameraKeyFrame> BuildKeyAnimationKeyFrames(const std::vector<ViewPreset>& views, float speed,
                                                       double julianDay, double latitude, double longitude,
                                                       float sunAzimuth, float startPause, float endPause);

}  // namespace presets
