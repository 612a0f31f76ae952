// A camera animation: a timed list of key frames (a recorded or imported path, and the base of the
// key-frame and tour animations).
#pragma once

#include "presets/CameraKeyFrame.h"
#include "presets/Preset.h"

#include <vector>

namespace presets {

class CameraAnimationPreset : public Preset {
public:
    // An empty path to read into or to record into.
    CameraAnimationPreset();
    CameraAnimationPreset(const std::wstring& name, bool useTime, int mark, double julianDay, double latitude,
                          double longitude, float sunAzimuth);

    void Write(PresetWriter& out) const override;
    void Read(PresetReader& in) override;
    // Wall-clock playback of the key frames, or null without key frames.
    std::unique_ptr<PresetAnimation> CreatePlayAnimation(AnimationRenderer& renderer,
                                                         MonotonicClock& clock) const override;
    // The movie of the key frames, or null without key frames or with more frames than a movie
    // counts (logged).
    std::unique_ptr<MovieAnimation> CreateMovieAnimation(AnimationRenderer& renderer, int width, int height,
                                                         int framesPerSecond, int antialiasIndex,
                                                         float cameraSpeed) const override;

    std::vector<CameraKeyFrame> keyFrames;  // ascending time, the first at 0

protected:
    explicit CameraAnimationPreset(PresetKind kind);
};

}  // namespace presets
