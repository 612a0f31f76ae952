// The background rebuild: the six cube faces and the sun light, renewed at the start of a render
// request when the background settings changed.

#include "render/RaytraceImpl.h"
#include "sky/GlobalSilverLiningLock.h"
#include "sky/SunLight.h"

#include <cmath>

namespace {

double InRangeOr(double value, double lo, double hi, double fallback) {
    return value >= lo && value <= hi ? value : fallback;  // false for not-a-number too
}

// The sky frame (y up, x east, z south) turned into the world (z up) with north at
// Rz(northAngle) * (0, 1, 0): world = Rz(northAngle) * (x, -z, y).
Vec3 SkyToWorld(float x, float y, float z, float northAngle) {
    const float c = std::cos(northAngle), s = std::sin(northAngle);
    const float wx = x, wy = -z, wz = y;
    return {c * wx - s * wy, s * wx + c * wy, wz};
}

}  // namespace

void RaytraceImpl::InitBackground() {
    GlobalSilverLiningLock::lock();
    InitBackgroundParams();
    ScanCubeMaps();
    GlobalSilverLiningLock::unlock();
}

void RaytraceImpl::UpdateBackground() {
    uint64_t generation;
    {
        std::lock_guard lock(backgroundMutex);
        if (!backgroundDirty && !backgroundTypeChanged) return;
        generation = backgroundGeneration;
    }
    GlobalSilverLiningLock::lock();
    for (uint8_t*& face : cubeFaces) {
        delete[] face;
        face = nullptr;
    }
    UpdateSunLight();
    LoadCubeMapFaces();
    GlobalSilverLiningLock::unlock();
    {
        // A setter that ran during the rebuild keeps its flags for the next request.
        std::lock_guard lock(backgroundMutex);
        if (generation == backgroundGeneration) backgroundDirty = backgroundTypeChanged = false;
    }
}

void RaytraceImpl::UpdateSunLight() {
    const SunSettings s = GetSunSettings();
    const double julianDay = std::isfinite(s.julianDay) ? s.julianDay : 2451545.0;
    const sky::SunLight light = sky::ComputeSunLight(julianDay, InRangeOr(s.latitude, -90.0, 90.0, 0.0),
                                                     InRangeOr(s.longitude, -180.0, 180.0, 0.0), sky::kClearTurbidity);
    const float northAngle = std::isfinite(s.northAngle) ? s.northAngle : 0.0f;
    // The light travels away from the sun.
    Vec3 d = SkyToWorld(-light.direction[0], -light.direction[1], -light.direction[2], northAngle);
    const float length = Length(d);
    d = d * (1.0f / length);
    if (scene.lights.empty()) scene.lights.emplace_back();
    Light& sunLight = scene.lights[0];
    sunLight.type = LightTypeDirectional;
    sunLight.direction[0] = d.x, sunLight.direction[1] = d.y, sunLight.direction[2] = d.z;
    for (int c = 0; c < 3; ++c) sunLight.colour[c] = light.colour[c];
}

void RaytraceImpl::ReleaseBackground() {
    for (uint8_t*& face : cubeFaces) {
        delete[] face;
        face = nullptr;
    }
}
