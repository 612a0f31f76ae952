#include "app/RendererNavigationWorld.h"

#include <mutex>

#include "render/RaytraceImpl.h"

bool RendererNavigationWorld::castRay(const Vec3& origin, const Vec3& direction, float& t) {
    Vec3 point;
    unsigned geomID = 0;
    int primID = 0;
    return renderer_.CastRay(origin, direction, t, point, geomID, primID);
}

void RendererNavigationWorld::pixelStep(Vec3& x, Vec3& y, float scale) {
    renderer_.GetPixelStep(x, y, scale);
}

double RendererNavigationWorld::julianDay() {
    return renderer_.GetJulianDay();
}

Camera RequestedCamera(RaytraceImpl& renderer) {
    std::lock_guard<std::mutex> lock(renderer.mutex);
    return renderer.requestedCamera;
}
