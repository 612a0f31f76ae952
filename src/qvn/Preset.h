// View presets and the base of the scene graph's camera animations.
#pragma once

#include "qvn/Camera.h"
#include "qvn/Serializable.h"
#include "qvn/Types.h"

#include <string>

namespace qvn {

class Preset : public Serializable {
public:
    enum Kind : int32_t {
        kView = 0,
        kCameraAnimation = 1,
        kKeyFrameAnimation = 2,
        kTour = 3
    };

    int32_t kind = kView;
    std::wstring name;
    uint8_t presetFlag = 1;

    void Serialize(Serializer& s) const override;
    // Fails the read when the stored kind is not this class's.
    void Deserialize(Serializer& s) override;
    virtual std::wstring GetName() const = 0;
    // Starts a move from a camera; returns its duration in seconds.
    virtual float Start(const Camera& from, float duration) = 0;
    // Writes the camera for a fraction of the duration; false once the animation has ended.
    virtual bool Update(Camera& out, float fraction) = 0;

protected:
    explicit Preset(int32_t k) : kind(k) {}
};

using PresetPtr = boost::shared_ptr<Preset>;

class ViewPreset : public Preset {
public:
    CameraPtr camera;
    int32_t presetValue = 0;
    Camera startCamera;
    float duration = 0;

    ViewPreset() : Preset(kView) {}

    const Vector3& GetPosition() const { return camera->position; }
    const Quaternion& GetOrientation() const { return camera->orientation; }

    int32_t GetClassId() const override { return kClassViewPreset; }
    void PreSerialize(Serializer& s) override;
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;
    std::wstring GetName() const override;
    float Start(const Camera& from, float duration) override;
    // Eases from the start camera to the target camera: accelerating over the first quarter,
    // steady, decelerating over the last quarter.
    bool Update(Camera& out, float fraction) override;
};

using ViewPresetPtr = boost::shared_ptr<ViewPreset>;

}  // namespace qvn
