// One timed camera of an animation: recorded, imported, or built from view presets.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>

namespace presets {

class PresetReader;
class PresetWriter;

struct CameraKeyFrame {
    double time = 0;  // seconds from the start of the animation
    Eigen::Vector3f position = Eigen::Vector3f::Zero();
    Eigen::Quaternionf orientation = Eigen::Quaternionf::Identity();  // forward (-1,0,0), up (0,0,1)
    float fieldOfView = 0;
    double julianDay = 0;
    double latitude = 0;
    double longitude = 0;
    float sunAzimuth = 0;  // carried, not interpreted
    int32_t mark = 0;      // -1 on recorded frames; carried, not interpreted

    // 134 bytes: time, position, orientation, field of view, date - 2451546, latitude, longitude and
    // sun azimuth as ext80, then mark.
    void Write(PresetWriter& out) const;
    void Read(PresetReader& in);
};

// The stored date is relative to this day (noon of 3 January 2000), so that it keeps its precision.
inline constexpr double kKeyFrameDateOrigin = 2451546.0;

}  // namespace presets
