/*
 * Builds a camera-animation preset while recording. Start makes a fresh preset with the first key
 * frame, and AddKeyFrame appends timed key frames. Stop hands the preset over and leaves the
 * recorder idle, so a second Stop returns null.
 */
#include "presets/PathRecorder.h"

#include "presets/KeyFrameInterpolation.h"

#include <algorithm>
#include <utility>

namespace presets {
namespace {

CameraKeyFrame KeyFrameOf(const RecordedCamera& camera, double time) {
    CameraKeyFrame frame;
    frame.time = time;
    frame.position = camera.position;
    frame.orientation = camera.orientation;
    frame.fieldOfView = camera.fieldOfView;
    frame.julianDay = camera.julianDay;
    frame.latitude = camera.latitude;
    frame.longitude = camera.longitude;
    // Recorded key frames carry no sun azimuth and mark -1, whatever the camera state.
    frame.sunAzimuth = 0;
    frame.mark = -1;
    return frame;
}

}  // namespace

void PathRecorder::Start(const RecordedCamera& camera, double now) {
    // A second Start drops any path that Stop has not yet taken.
    preset_ = std::make_shared<CameraAnimationPreset>(std::wstring(), false, -1, camera.julianDay,
                                                      camera.latitude, camera.longitude, 0.0f);
    preset_->keyFrames.push_back(KeyFrameOf(camera, 0.0));
    startTime_ = now;
}

void PathRecorder::AddKeyFrame(const RecordedCamera& camera, double now) {
    if (!preset_)
        return;
    // Key frames must keep ascending times for playback, whatever the caller's clock does.
    const double time = std::max(now - startTime_, preset_->keyFrames.back().time);
    CameraKeyFrame frame = KeyFrameOf(camera, time);
    // Time alone never adds a key frame: a still camera with an unchanged date gives none.
    if (SameCamera(preset_->keyFrames.back(), frame))
        return;
    preset_->keyFrames.push_back(frame);
}

std::shared_ptr<CameraAnimationPreset> PathRecorder::Stop() {
    return std::exchange(preset_, nullptr);
}

}  // namespace presets
