/*
 * Saves, loads and plays single views. Write and Read put the common preset fields first and then
 * the view's own fields, in one order that both must share. CreatePlayAnimation hands out a fly-to
 * to the view.
 */
#include "presets/ViewPreset.h"

#include "presets/PresetStreams.h"
#include "presets/ViewPresetMoveToAnimation.h"

#include <cmath>

namespace presets {

namespace {
int32_t TruncateToInt32(float value) {
    // Out-of-range and NaN conversions are undefined; they carry no meaning here.
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return 0;
    return static_cast<int32_t>(value);
}
}  // namespace

ViewPreset::ViewPreset() : Preset(PresetKind::View) {}

ViewPreset::ViewPreset(const std::wstring& n, const Eigen::Vector3f& p, const Eigen::Quaternionf& q, bool t,
                       int m, float fov, float vm, float eye, double jd, double lat, double lon, float az)
    : Preset(PresetKind::View)
    , position(p)
    , orientation(q)
    , fieldOfView(fov)
    , viewMark(TruncateToInt32(vm))
    , eyeHeight(eye) {
    AssignCommon(n, t, m, jd, lat, lon, az);
}

void ViewPreset::Write(PresetWriter& out) const {
    // The base fields come first; Read mirrors this order field for field.
    Preset::Write(out);
    out.Bool32(noCamera);
    out.Pose(position, orientation);
    out.Ext80(fieldOfView);
    out.Int32(viewMark);
    out.Ext80(eyeHeight);
}

void ViewPreset::Read(PresetReader& in) {
    Preset::Read(in);
    noCamera = in.Bool32();
    in.Pose(position, orientation);
    // Float rather than Ext80, so a stored value beyond float range fails the reader.
    fieldOfView = in.Float();
    viewMark = in.Int32();
    eyeHeight = in.Float();
}

std::unique_ptr<PresetAnimation> ViewPreset::CreatePlayAnimation(AnimationRenderer& renderer,
                                                                 MonotonicClock& clock) const {
    // Callers get null for a view without camera settings and must handle it.
    if (noCamera)
        return nullptr;
    return std::make_unique<ViewPresetMoveToAnimation>(renderer, *this, clock);
}

}  // namespace presets
