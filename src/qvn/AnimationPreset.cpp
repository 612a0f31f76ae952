/*
 * Stores, restores and plays camera animations made of timed key frames. Start reports the
 * duration as the last key frame's time, and Update takes a fraction of that duration and places
 * the camera by blending the two neighbouring key frames. The two builders fill the same key
 * frames from view presets: one through BuildKeyFramePath with the scene graph's constants, the
 * other as pairs of held frames. Both keep their views, which are stored after the key frames.
 */
#include "qvn/AnimationPreset.h"

#include "qvn/GraphGeometry.h"
#include "qvn/KeyFramePath.h"
#include "qvn/Serializer.h"

#include <cmath>
#include <stdexcept>

namespace qvn {
namespace {

// The scene graph's constants: its own pi and an eighth of a turn per second.
struct ScenePathTraits {
    // kHalfTurn and kFullTurn decide when BuildKeyFramePath wraps yaw the short way round;
    // kTurnRate caps how fast yaw or pitch may change, in radians per second.
    static constexpr double kHalfTurn = static_cast<double>(kPi);
    static constexpr double kFullTurn = static_cast<double>(6.283194f);
    static constexpr double kTurnRate = static_cast<double>(0.78539926f);
    // These two helpers bind the yaw/pitch interface that BuildKeyFramePath expects to the scene
    // graph's y-up helpers.
    static void ToYawPitch(const Quaternion& q, float& yaw, float& pitch) {
        QuaternionToYawPitch(q, yaw, pitch);
    }
    static Quaternion FromYawPitch(float yaw, float pitch) { return YawPitchToQuaternion(yaw, pitch); }
};

// Byte size given to ReadCount for each stored key frame.
constexpr size_t kKeyFrameBytes = 40;
constexpr size_t kViewPresetMinBytes = 4 + 4 + 1 + 8 + 4;

}  // namespace

void CameraAnimationPreset::Serialize(Serializer& s) const {
    Preset::Serialize(s);
    s.WriteCount(keyFrames.size());
    for (const CameraKeyFrame& k : keyFrames)
        s << k.time << k.position << k.orientation << k.fieldOfView;
}

void CameraAnimationPreset::Deserialize(Serializer& s) {
    Preset::Deserialize(s);
    keyFrames.resize(s.ReadCount(kKeyFrameBytes));
    double previous = 0;
    for (size_t i = 0; i < keyFrames.size(); ++i) {
        CameraKeyFrame& k = keyFrames[i];
        s >> k.time >> k.position >> k.orientation >> k.fieldOfView;
        // Equal neighbouring times pass. The first time is checked only for being finite, so it
        // may be above 0, a case that Update handles.
        if (!std::isfinite(k.time) || (i > 0 && k.time < previous))
            s.Fail();
        previous = k.time;
    }
}

float CameraAnimationPreset::Start(const Camera&, float) {
    return keyFrames.empty() ? 0.0f : static_cast<float>(keyFrames.back().time);
}

bool CameraAnimationPreset::Update(Camera& out, float x) {
    if (keyFrames.empty())
        return false;
    const auto place = [&out](const CameraKeyFrame& k) {
        out.position = k.position;
        out.orientation = k.orientation;
        out.fieldOfView = k.fieldOfView;
    };
    // A fraction at or past 1 ends the animation on the last key frame and returns false, as every
    // branch that reaches the end does.
    if (x >= 1) {
        place(keyFrames.back());
        return false;
    }
    const double t = std::max(0.0f, x) * keyFrames.back().time;  // NaN clamps to 0 as well
    size_t i = 0;
    // Finds the first key frame strictly later than t. For example, with times 0, 2, 6 and x =
    // 0.5, t is 3 and the loop stops at i = 2, so a and b are the frames at 2 and 6.
    while (i < keyFrames.size() && !(t < keyFrames[i].time))
        ++i;
    if (i == keyFrames.size()) {  // zero-length animation
        place(keyFrames.back());
        return false;
    }
    // Reached only when t lies before the first key frame, which can happen when that frame's time
    // is above 0.
    if (i == 0) {
        place(keyFrames.front());
        return true;
    }
    const CameraKeyFrame& a = keyFrames[i - 1];
    const CameraKeyFrame& b = keyFrames[i];
    // b.time is above t and a.time is not, so the divisor stays positive even with repeated times.
    // In the example, u = (3 - 2) / (6 - 2) = 0.25.
    const auto u = static_cast<float>((t - a.time) / (b.time - a.time));
    out.position = Lerp(u, a.position, b.position);
    out.fieldOfView = Lerp(u, a.fieldOfView, b.fieldOfView);
    // The slerp may carry roll, and LevelQuaternion removes it by rebuilding the rotation from yaw
    // and pitch alone.
    out.orientation = LevelQuaternion(a.orientation.slerp(u, b.orientation));
    return true;
}

CameraKeyAnimationPreset::CameraKeyAnimationPreset(const std::vector<ViewPreset>& views,
                                                   const std::wstring& n, float speed, float startPause,
                                                   float endPause)
    : CameraAnimationPreset(kKeyFrameAnimation), viewPresets(views) {
    name = n;
    // The negated test refuses NaN as well as zero and negative speeds.
    if (!(speed > 0))
        throw std::invalid_argument("animation speed must be positive");
    // With no views the key frames stay empty, so Start gives 0 and Update returns false at once.
    if (views.empty())
        return;
    std::vector<Vector3> positions;
    std::vector<Quaternion> orientations;
    for (const ViewPreset& v : views) {
        positions.push_back(v.GetPosition());
        orientations.push_back(v.GetOrientation());
    }
    // Every key frame takes the first view's field of view, while positions and orientations come
    // from all the views.
    const float fieldOfView = views.front().camera->fieldOfView;
    for (const PathSample& p :
         BuildKeyFramePath<ScenePathTraits>(positions, orientations, speed, startPause, endPause))
        keyFrames.push_back({p.time, p.position, p.orientation, fieldOfView});
}

void CameraKeyAnimationPreset::PreSerialize(Serializer& s) {
    for (ViewPreset& v : viewPresets)
        v.PreSerialize(s);
}

void CameraKeyAnimationPreset::Serialize(Serializer& s) const {
    CameraAnimationPreset::Serialize(s);
    // View presets follow the key frames in the stream, and Deserialize reads them back in the
    // same order.
    s.WriteCount(viewPresets.size());
    for (const ViewPreset& v : viewPresets)
        v.Serialize(s);
}

void CameraKeyAnimationPreset::Deserialize(Serializer& s) {
    CameraAnimationPreset::Deserialize(s);
    viewPresets.resize(s.ReadCount(kViewPresetMinBytes));
    for (ViewPreset& v : viewPresets)
        v.Deserialize(s);
}

TourAnimationPreset::TourAnimationPreset(const std::vector<ViewPreset>& views, const std::wstring& n,
                                         float firstHold, float lastHold, float travelTime, float middleHold)
    : CameraKeyAnimationPreset(kTour) {
    // Assigned here because the protected base constructor takes only the preset kind.
    viewPresets = views;
    name = n;
    double t = 0;
    // Each view gives an arrival and a departure frame with the same pose, its hold apart, and
    // travelTime separates each departure from the next arrival. With three views, holds 2, 1 and
    // 3, and travel 4, the times are 0, 2, 6, 7, 11 and 14.
    for (size_t i = 0; i < views.size(); ++i) {
        const ViewPreset& v = views[i];
        const CameraKeyFrame frame{t, v.GetPosition(), v.GetOrientation(), v.camera->fieldOfView};
        keyFrames.push_back(frame);
        // A single view uses firstHold, because i == 0 is tested first.
        t += i == 0 ? firstHold : (i + 1 == views.size() ? lastHold : middleHold);
        keyFrames.push_back(frame);
        keyFrames.back().time = t;
        t += travelTime;
    }
}

}  // namespace qvn
