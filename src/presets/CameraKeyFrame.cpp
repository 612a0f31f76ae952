#include "presets/CameraKeyFrame.h"

#include "presets/PresetStreams.h"

namespace presets {

void CameraKeyFrame::Write(PresetWriter& out) const {
    out.Ext80(time);
    for (int i = 0; i < 3; ++i)
        out.Ext80(position[i]);
    out.Ext80(orientation.x());
    out.Ext80(orientation.y());
    out.Ext80(orientation.z());
    out.Ext80(orientation.w());
    out.Ext80(fieldOfView);
    out.Ext80(julianDay - kKeyFrameDateOrigin);
    out.Ext80(latitude);
    out.Ext80(longitude);
    out.Ext80(sunAzimuth);
    out.Int32(mark);
}

void CameraKeyFrame::Read(PresetReader& in) {
    time = in.Ext80();
    for (int i = 0; i < 3; ++i)
        position[i] = static_cast<float>(in.Ext80());
    orientation.x() = static_cast<float>(in.Ext80());
    orientation.y() = static_cast<float>(in.Ext80());
    orientation.z() = static_cast<float>(in.Ext80());
    orientation.w() = static_cast<float>(in.Ext80());
    fieldOfView = static_cast<float>(in.Ext80());
    julianDay = in.Ext80() + kKeyFrameDateOrigin;
    latitude = in.Ext80();
    longitude = in.Ext80();
    sunAzimuth = static_cast<float>(in.Ext80());
    mark = in.Int32();
}

}  // namespace presets
