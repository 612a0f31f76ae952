/*
 * A preset that holds a timed list of camera key frames. It stores them after the common preset
 * fields and reads them back in the same order. It turns them into a wall-clock playback or a
 * movie, and refuses both when the list is empty.
 */
#include "presets/CameraAnimationPreset.h"

#include "base/Log.h"

#include <cmath>

#include "presets/MovieAnimation.h"
#include "presets/PresetStreams.h"
#include "presets/ViewPresetPlayCameraPathAnimation.h"

namespace presets {

CameraAnimationPreset::CameraAnimationPreset() : Preset(PresetKind::CameraAnimation) {}

// Lets derived presets, such as the key-frame animation, keep this storage while giving their own
// kind.
CameraAnimationPreset::CameraAnimationPreset(PresetKind k) : Preset(k) {}

CameraAnimationPreset::CameraAnimationPreset(const std::wstring& n, bool t, int m, double jd, double lat,
                                             double lon, float az)
    : Preset(PresetKind::CameraAnimation) {
    AssignCommon(n, t, m, jd, lat, lon, az);
}

void CameraAnimationPreset::Write(PresetWriter& out) const {
    Preset::Write(out);
    // The count goes first so that Read can size the list before reading each frame.
    out.UInt32(static_cast<uint32_t>(keyFrames.size()));
    for (const CameraKeyFrame& k : keyFrames)
        k.Write(out);
}

void CameraAnimationPreset::Read(PresetReader& in) {
    Preset::Read(in);
    // The count is read with the size of one stored key frame. The list is then resized and each
    // frame filled in place.
    keyFrames.resize(in.Count(kKeyFrameBytes));
    for (CameraKeyFrame& k : keyFrames)
        k.Read(in);
}

std::unique_ptr<PresetAnimation> CameraAnimationPreset::CreatePlayAnimation(AnimationRenderer& renderer,
                                                                            MonotonicClock& clock) const {
    if (keyFrames.empty())
        return nullptr;
    return std::make_unique<ViewPresetPlayCameraPathAnimation>(renderer, *this, useTime, clock);
}

std::unique_ptr<MovieAnimation> CameraAnimationPreset::CreateMovieAnimation(AnimationRenderer& renderer,
                                                                            int width, int height,
                                                                            int framesPerSecond,
                                                                            int antialiasIndex,
                                                                            float cameraSpeed) const {
    if (keyFrames.empty())
        return nullptr;
    // The frame count derived from the last time is checked before anything is set up for it.
    const float step = MovieAnimation::TimeStepFor(framesPerSecond, cameraSpeed);
    uint32_t frames = 0;
    // The check runs only for a positive, finite step. Otherwise no frame count is derived, and
    // the movie is made without this check.
    if (step > 0 && std::isfinite(step) &&
        !MovieAnimation::FrameCountFor(keyFrames.back().time, step, frames)) {
        Log("preset: a path of %g s at %g s per frame has more than %u frames for a movie; none is made",
            keyFrames.back().time, double(step), kMaxMovieFrames);
        return nullptr;
    }
    return std::make_unique<MovieAnimation>(renderer, *this, width, height, framesPerSecond, cameraSpeed,
                                            antialiasIndex);
}

}  // namespace presets
