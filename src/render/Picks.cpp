// Pick and collision rays of the user interface (main thread).

#include <mutex>

#include "render/RaytraceImpl.h"

// Casts the eye ray of the base frame's camera through a pixel; on a miss it returns point one
// unit along that ray and leaves primID unchanged.
bool RaytraceImpl::PickPoint(const int pixel[2], Vec3& point, unsigned& geomID, int& primID) {
    // The mutex keeps the ray away from a scene that the render loop is updating.
    std::lock_guard<std::mutex> lock(mutex);
    const CameraParams& p = baseFrame.params;
    // The corner plus the pixel steps give the ray to that pixel; a zero-length ray is kept as it
    // is.
    Vec3 d = p.corner + float(pixel[0]) * p.xStep + float(pixel[1]) * p.yStep;
    const float l = Length(d);
    if (l > 0.0f)
        d = d * (1.0f / l);
    float t, uv[2];
    Vec3 hitPoint;
    int hitGeom = -1, hitPrim = -1;
    IntersectRay(p.eye, d, t, hitPoint, uv, 0.0f, hitGeom, hitPrim);
    // hitGeom keeps its -1 when the ray meets nothing.
    if (hitGeom < 0) {
        point = p.eye + d;
        geomID = unsigned(-1);
        return false;
    }
    point = p.eye + t * d;
    geomID = unsigned(hitGeom);
    primID = hitPrim;
    return true;
}

// Unlike PickPoint, direction is not normalized, so t is in its units; on a miss, point and primID
// are left unchanged.
bool RaytraceImpl::CastRay(const Vec3& origin, const Vec3& direction, float& t, Vec3& point, unsigned& geomID,
                           int& primID) {
    std::lock_guard<std::mutex> lock(mutex);
    float uv[2];
    Vec3 hitPoint;
    int hitGeom = -1, hitPrim = -1;
    IntersectRay(origin, direction, t, hitPoint, uv, 0.0f, hitGeom, hitPrim);
    if (hitGeom < 0) {
        geomID = unsigned(-1);
        return false;
    }
    point = origin + t * direction;
    geomID = unsigned(hitGeom);
    primID = hitPrim;
    return true;
}
