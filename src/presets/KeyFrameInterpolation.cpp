/*
 * Interpolates a camera between the key frames on either side of an animation time.
 * AdvanceKeyIndex moves an index that the caller holds, and InterpolateKeyFrames reads the pair
 * that index ends on. SameCamera compares two results within small tolerances.
 */
#include "presets/KeyFrameInterpolation.h"

#include "base/Geometry.h"
#include "base/JulianDay.h"
#include "presets/RecordConversions.h"
#include "qvn/Spline.h"

#include <cmath>

namespace presets {

bool AdvanceKeyIndex(const std::vector<CameraKeyFrame>& keyFrames, double time, uint64_t& keyIndex) {
    // The index only moves forward, so a caller stepping through rising times passes each key
    // frame once.
    while (keyIndex < keyFrames.size() && keyFrames[keyIndex].time <= time)
        ++keyIndex;
    return keyIndex < keyFrames.size();
}

CameraKeyFrame InterpolateKeyFrames(const std::vector<CameraKeyFrame>& keyFrames, uint64_t keyIndex,
                                    double time, bool level) {
    LR_CHECK(!keyFrames.empty() && keyIndex < keyFrames.size(), "key-frame index out of the list");
    if (keyIndex == 0)
        return keyFrames[0];
    const CameraKeyFrame& a = keyFrames[keyIndex - 1];
    const CameraKeyFrame& b = keyFrames[keyIndex];
    // Key frames at times 1 and 3 with time 1.5 give s = 0.25. Equal times give 0/0 or a division
    // by zero, which the two tests below hold to 0 or 1.
    double s = (time - a.time) / (b.time - a.time);
    if (!(s >= 0))
        s = 0;
    if (s > 1)
        s = 1;
    const auto f = static_cast<float>(s);
    CameraKeyFrame out = a;
    out.time = time;
    out.position = a.position * (1 - f) + b.position * f;
    out.fieldOfView = a.fieldOfView * (1 - f) + b.fieldOfView * f;
    const Eigen::Quaternionf q = a.orientation.slerp(f, b.orientation);
    out.orientation = level ? ToEigen(LevelQuaternion(ToQuat(q))) : q;
    out.julianDay = InterpolateJulianDay(a.julianDay, b.julianDay, s);
    return out;
}

bool SameCamera(const CameraKeyFrame& a, const CameraKeyFrame& b) {
    return (a.position - b.position).norm() < 1e-5f &&
           qvn::QuaternionAngle(a.orientation, b.orientation) < 0.001f &&
           std::abs(a.fieldOfView - b.fieldOfView) < 1e-5f && std::abs(a.julianDay - b.julianDay) < 1e-7;
}

}  // namespace presets
