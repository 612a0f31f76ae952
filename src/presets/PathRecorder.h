// Records the camera while the user moves: one key frame per change of the camera, timed from the
// start of the recording, so that the path replays in real time.
#pragma once

#include "presets/CameraAnimationPreset.h"

#include <memory>

namespace presets {

// The camera and sun state of one moment of a recording.
struct RecordedCamera {
    Eigen::Vector3f position = Eigen::Vector3f::Zero();
    Eigen::Quaternionf orientation = Eigen::Quaternionf::Identity();
    float fieldOfView = 0;
    double julianDay = 0;
    double latitude = 0;
    double longitude = 0;
};

class PathRecorder {
public:
    bool IsRecording() const { return preset_ != nullptr; }

    // A new path (no name, mark -1, the date and place of the start) with the camera at time 0.
    void Start(const RecordedCamera& camera, double now);
    // Appends the camera at now - start, unless it shows the same picture as the last key frame.
    // Nothing while not recording.
    void AddKeyFrame(const RecordedCamera& camera, double now);
    // Ends the recording and hands over the path (null when none was recorded).
    std::shared_ptr<CameraAnimationPreset> Stop();

    const CameraAnimationPreset* Path() const { return preset_.get(); }

private:
    std::shared_ptr<CameraAnimationPreset> preset_;
    double startTime_ = 0;
};

}  // namespace presets
