// Camera animations of the scene graph: timed key frames, and the two builders of key frames from
// a list of view presets (a smooth flight along spline paths, and a tour that stops at each view).
#pragma once

#include "qvn/Preset.h"

#include <vector>

namespace qvn {

struct CameraKeyFrame {
    double time = 0;  // seconds from the start
    Vector3 position = Vector3::Zero();
    Quaternion orientation = Quaternion::Identity();
    float fieldOfView = 0;
};

class CameraAnimationPreset : public Preset {
public:
    std::vector<CameraKeyFrame> keyFrames;  // ascending time, the first at 0

    CameraAnimationPreset() : Preset(kCameraAnimation) {}

    int32_t GetClassId() const override { return kClassCameraAnimationPreset; }
    void Serialize(Serializer& s) const override;
    // Refuses key frames with times that are not finite or not ascending.
    void Deserialize(Serializer& s) override;
    std::wstring GetName() const override { return name; }
    // The time of the last key frame; the arguments are not used.
    float Start(const Camera& from, float duration) override;
    // Blends the two key frames around fraction x of the duration (without roll); a time before the
    // first key frame gives the first, a zero-length animation its last.
    bool Update(Camera& out, float fraction) override;

protected:
    explicit CameraAnimationPreset(int32_t k) : Preset(k) {}
};

class CameraKeyAnimationPreset : public CameraAnimationPreset {
public:
    std::vector<ViewPreset> viewPresets;

    CameraKeyAnimationPreset() : CameraAnimationPreset(kKeyFrameAnimation) {}
    // Flies through the views at speed units per second, turning at most an eighth of a turn per
    // second. A speed that is not positive is refused with std::invalid_argument.
    CameraKeyAnimationPreset(const std::vector<ViewPreset>& views, const std::wstring& name, float speed,
                             float startPause, float endPause);

    int32_t GetClassId() const override { return kClassCameraKeyAnimationPreset; }
    void PreSerialize(Serializer& s) override;
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;

protected:
    explicit CameraKeyAnimationPreset(int32_t k) : CameraAnimationPreset(k) {}
};

class TourAnimationPreset : public CameraKeyAnimationPreset {
public:
    TourAnimationPreset() : CameraKeyAnimationPreset(kTour) {}
    // Holds each view (firstHold, middleHold, lastHold seconds), flying travelTime seconds between.
    TourAnimationPreset(const std::vector<ViewPreset>& views, const std::wstring& name, float firstHold,
                        float lastHold, float travelTime, float middleHold);

    int32_t GetClassId() const override { return kClassTourAnimationPreset; }
};

}  // namespace qvn
