// A saved view: camera position, orientation and field of view, and optionally a date and place.
#pragma once

#include "presets/Preset.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace presets {

class ViewPreset : public Preset {
public:
    // An empty view to read into.
    ViewPreset();
    // viewMark is truncated to an integer (NaN and values out of range give 0).
    ViewPreset(const std::wstring& name, const Eigen::Vector3f& position,
               const Eigen::Quaternionf& orientation, bool useTime, int mark, float fieldOfView,
               float viewMark, float eyeHeight, double julianDay, double latitude, double longitude,
               float sunAzimuth);
    ViewPreset(const ViewPreset&) = default;
    ViewPreset& operator=(const ViewPreset&) = default;

    void Write(PresetWriter& out) const override;
    void Read(PresetReader& in) override;
    // A fly-to from the renderer's camera, or null without camera settings.
    std::unique_ptr<PresetAnimation> CreatePlayAnimation(AnimationRenderer& renderer,
                                                         MonotonicClock& clock) const override;

    bool noCamera = false;  // only stored data sets it: such a view cannot be played or animated
    Eigen::Vector3f position = Eigen::Vector3f::Zero();
    Eigen::Quaternionf orientation = Eigen::Quaternionf::Identity();  // x, y, z, w
    float fieldOfView = 0;
    int32_t viewMark = 0;  // stored and carried through an update, not interpreted
    float eyeHeight = 0;   // stored, not used by playback
};

}  // namespace presets
