/*
 * Builds a key-frame animation from a list of view presets. Their positions and orientations go
 * through the path builder, which uses the viewer's turn constants and yaw/pitch conversion, and
 * each resulting sample becomes a key frame. The preset stores both those key frames (through its
 * base) and the source views. Reading restores both without rebuilding the path.
 */
#include "presets/CameraKeyAnimationPreset.h"

#include "base/Geometry.h"
#include "presets/PresetStreams.h"
#include "presets/RecordConversions.h"
#include "qvn/KeyFramePath.h"

namespace presets {

namespace {
// The viewer's constants and its yaw/pitch convention (a vertical view gives yaw 0, pitch +-pi/2).
struct ViewerPathTraits {
    static constexpr double kHalfTurn = 3.141592;
    static constexpr double kFullTurn = 6.283184;
    // The turn rate in radians per second is an eighth of a turn, matching the most the animation
    // turns per second.
    static constexpr double kTurnRate = 0.785398;
    // Converts through the project's Quat type, so the path builder uses the viewer's own
    // yaw/pitch convention.
    static void ToYawPitch(const Eigen::Quaternionf& q, float& yaw, float& pitch) {
        QuaternionToYawPitch(ToQuat(q), yaw, pitch);
    }
    static Eigen::Quaternionf FromYawPitch(float yaw, float pitch) {
        return ToEigen(YawPitchToQuaternion(yaw, pitch));
    }
};
}  // namespace

std::vector<CameraKeyFrame> BuildKeyAnimationKeyFrames(const std::vector<ViewPreset>& views, float speed,
                                                       double julianDay, double latitude, double longitude,
                                                       float sunAzimuth, float startPause, float endPause) {
    std::vector<CameraKeyFrame> out;
    if (views.empty())
        return out;
    // Positions and orientations are split into parallel arrays in view order, the form the path
    // builder takes.
    std::vector<Eigen::Vector3f> positions;
    std::vector<Eigen::Quaternionf> orientations;
    positions.reserve(views.size());
    orientations.reserve(views.size());
    for (const ViewPreset& v : views) {
        positions.push_back(v.position);
        orientations.push_back(v.orientation);
    }
    const ViewPreset& first = views.front();
    // Between exactly two views every key frame carries the first view's date, place and azimuth;
    // otherwise those of the animation.
    const bool two = views.size() == 2;
    const std::vector<qvn::PathSample> samples =
        qvn::BuildKeyFramePath<ViewerPathTraits>(positions, orientations, speed, startPause, endPause);
    out.reserve(samples.size());
    for (const qvn::PathSample& s : samples) {
        CameraKeyFrame k;
        k.time = s.time;
        k.position = s.position;
        k.orientation = s.orientation;
        // Every frame takes its field of view and mark from the first view, whichever view the
        // sample lies near. With three views, for instance, the date and place come from the
        // animation's own arguments.
        k.fieldOfView = first.fieldOfView;
        k.julianDay = two ? first.julianDay : julianDay;
        k.latitude = two ? first.latitude : latitude;
        k.longitude = two ? first.longitude : longitude;
        k.sunAzimuth = two ? first.sunAzimuth : sunAzimuth;
        k.mark = first.mark;
        out.push_back(k);
    }
    return out;
}

CameraKeyAnimationPreset::CameraKeyAnimationPreset() : CameraAnimationPreset(PresetKind::KeyFrameAnimation) {}

CameraKeyAnimationPreset::CameraKeyAnimationPreset(PresetKind k) : CameraAnimationPreset(k) {}

CameraKeyAnimationPreset::CameraKeyAnimationPreset(const std::vector<ViewPreset>& views,
                                                   const std::wstring& n, bool t, int m, float speed,
                                                   double jd, double lat, double lon, float az,
                                                   float startPause, float endPause)
    : CameraAnimationPreset(PresetKind::KeyFrameAnimation), viewPresets(views) {
    AssignCommon(n, t, m, jd, lat, lon, az);
    // The key frames are built from the passed-in arguments rather than from stored fields, so
    // their order relative to AssignCommon does not matter.
    keyFrames = BuildKeyAnimationKeyFrames(views, speed, jd, lat, lon, az, startPause, endPause);
}

void CameraKeyAnimationPreset::Write(PresetWriter& out) const {
    CameraAnimationPreset::Write(out);
    out.UInt32(static_cast<uint32_t>(viewPresets.size()));
    for (const ViewPreset& v : viewPresets)
        v.Write(out);
}

void CameraKeyAnimationPreset::Read(PresetReader& in) {
    CameraAnimationPreset::Read(in);
    // The views are read after the base's key frames, matching Write. The key frames are kept as
    // read and are not rebuilt from the views.
    viewPresets.resize(in.Count(kMinViewRecordBytes));
    for (ViewPreset& v : viewPresets) {
        in.Int32();  // each nested view repeats its kind
        v.Read(in);
    }
}

}  // namespace presets
