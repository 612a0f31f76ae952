/*
 * Stores one key frame as a fixed sequence of fields and reads them back in the same order, so a
 * change on one side must be made on the other.
 */
#include "presets/CameraKeyFrame.h"

#include "presets/PresetStreams.h"

namespace presets {

void CameraKeyFrame::Write(PresetWriter& out) const {
    out.Ext80(time);
    out.Pose(position, orientation);
    out.Ext80(fieldOfView);
    out.Ext80(julianDay - kKeyFrameDateOrigin);
    out.Ext80(latitude);
    out.Ext80(longitude);
    out.Ext80(sunAzimuth);
    out.Int32(mark);
}

void CameraKeyFrame::Read(PresetReader& in) {
    time = in.Ext80();
    in.Pose(position, orientation);
    fieldOfView = in.Float();
    // Adding the origin back restores the absolute Julian day.
    julianDay = in.Ext80() + kKeyFrameDateOrigin;
    latitude = in.Ext80();
    longitude = in.Ext80();
    sunAzimuth = in.Float();
    mark = in.Int32();
}

}  // namespace presets
