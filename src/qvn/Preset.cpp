/*
 * Stores presets as kind, name and flag, and moves a camera to a view preset. Start records the
 * current camera and the duration. Update then blends from that start towards the preset's camera
 * for a given fraction, so Start must be called first.
 */
#include "qvn/Preset.h"

#include "qvn/Serializer.h"

namespace qvn {

void Preset::Serialize(Serializer& s) const {
    s << kind << name << presetFlag;
}

void Preset::Deserialize(Serializer& s) {
    const int32_t expected = kind;
    s >> kind >> name >> presetFlag;
    // The constructor set the expected kind, so a stored kind belonging to another class fails the
    // read.
    if (kind != expected)
        s.Fail();
}

void ViewPreset::PreSerialize(Serializer& s) {
    s.PreSerialize(camera);
}

void ViewPreset::Serialize(Serializer& s) const {
    Preset::Serialize(s);
    s << camera << presetValue;
}

void ViewPreset::Deserialize(Serializer& s) {
    Preset::Deserialize(s);
    s >> camera >> presetValue;
}

std::wstring ViewPreset::GetName() const {
    // An unnamed preset takes its camera's name, which requires camera to be set.
    return name.empty() ? camera->name : name;
}

float ViewPreset::Start(const Camera& from, float d) {
    startCamera.name = from.name;
    startCamera.position = from.position;
    startCamera.orientation = from.orientation;
    startCamera.fieldOfView = from.fieldOfView;
    startCamera.nearPlane = from.nearPlane;
    startCamera.farPlane = from.farPlane;
    duration = d;
    return duration;
}

bool ViewPreset::Update(Camera& out, float c) {
    const Camera& target = *camera;
    // Snaps to the target camera. The near and far planes of out are not written.
    if (c >= 1) {
        out.position = target.position;
        out.orientation = target.orientation;
        out.fieldOfView = target.fieldOfView;
        return false;
    }
    float e;
    // The curve is a quadratic ease-in reaching 1/6 at a quarter, then a line of slope 4/3
    // reaching 5/6 at three quarters, then a mirrored ease-out. For example, a fraction of 0.5
    // gives 0.5.
    if (c < 0.25f)
        e = (4 * c) * (4 * c) / 6;
    else if (c < 0.75f)
        e = 1.0f / 6.0f + (c - 0.25f) * 2 * 2.0f / 3.0f;
    else
        e = 1 - (4 * (1 - c)) * (4 * (1 - c)) / 6;
    out.position = (1 - e) * startCamera.position + e * target.position;
    out.orientation = startCamera.orientation.slerp(e, target.orientation);
    out.fieldOfView = (1 - e) * startCamera.fieldOfView + e * target.fieldOfView;
    return true;
}

}  // namespace qvn
