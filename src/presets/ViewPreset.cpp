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
    name = n;
    useTime = t;
    mark = m;
    julianDay = jd;
    latitude = lat;
    longitude = lon;
    sunAzimuth = az;
}

void ViewPreset::Write(PresetWriter& out) const {
    Preset::Write(out);
    out.Bool32(noCamera);
    for (int i = 0; i < 3; ++i)
        out.Ext80(position[i]);
    out.Ext80(orientation.x());
    out.Ext80(orientation.y());
    out.Ext80(orientation.z());
    out.Ext80(orientation.w());
    out.Ext80(fieldOfView);
    out.Int32(viewMark);
    out.Ext80(eyeHeight);
}

void ViewPreset::Read(PresetReader& in) {
    Preset::Read(in);
    noCamera = in.Bool32();
    for (int i = 0; i < 3; ++i)
        position[i] = static_cast<float>(in.Ext80());
    orientation.x() = static_cast<float>(in.Ext80());
    orientation.y() = static_cast<float>(in.Ext80());
    orientation.z() = static_cast<float>(in.Ext80());
    orientation.w() = static_cast<float>(in.Ext80());
    fieldOfView = static_cast<float>(in.Ext80());
    viewMark = in.Int32();
    eyeHeight = static_cast<float>(in.Ext80());
}

std::unique_ptr<PresetAnimation> ViewPreset::CreatePlayAnimation(AnimationRenderer& renderer,
                                                                 MonotonicClock& clock) const {
    if (noCamera)
        return nullptr;
    return std::make_unique<ViewPresetMoveToAnimation>(renderer, *this, clock);
}

}  // namespace presets
