/*
 * Builds a tour's key frames from its views. Each view gets two frames, one on arrival and one
 * after its hold, and travelTime separates one view from the next.
 */
#include "presets/TourAnimationPreset.h"

namespace presets {

std::vector<CameraKeyFrame> BuildTourKeyFrames(const std::vector<ViewPreset>& views, float firstHold,
                                               float lastHold, float travelTime, float middleHold) {
    std::vector<CameraKeyFrame> out;
    double time = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        const ViewPreset& v = views[i];
        CameraKeyFrame k;
        k.time = time;
        k.position = v.position;
        k.orientation = v.orientation;
        k.fieldOfView = v.fieldOfView;
        k.julianDay = v.julianDay;
        k.latitude = v.latitude;
        k.longitude = v.longitude;
        k.sunAzimuth = v.sunAzimuth;
        k.mark = v.mark;
        out.push_back(k);
        // Holds firstHold 2, middleHold 1, lastHold 3 and travelTime 5 over three views give times
        // 0, 2, 7, 8, 13, 16. The travel added after the last view adds no frame. A single view
        // takes firstHold.
        time += i == 0 ? firstHold : i + 1 == views.size() ? lastHold : middleHold;
        k.time = time;
        out.push_back(k);
        time += travelTime;
    }
    return out;
}

TourAnimationPreset::TourAnimationPreset() : CameraKeyAnimationPreset(PresetKind::Tour) {}

TourAnimationPreset::TourAnimationPreset(const std::vector<ViewPreset>& views, const std::wstring& n, bool t,
                                         int m, double jd, double lat, double lon, float az, float firstHold,
                                         float lastHold, float travelTime, float middleHold)
    : CameraKeyAnimationPreset(PresetKind::Tour) {
    // The source views are kept so that Explode can put them back in the list.
    viewPresets = views;
    AssignCommon(n, t, m, jd, lat, lon, az);
    keyFrames = BuildTourKeyFrames(views, firstHold, lastHold, travelTime, middleHold);
}

}  // namespace presets
