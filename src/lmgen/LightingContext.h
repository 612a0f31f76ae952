// Scratch of one lighting worker: the tile's input and result, its queued shadow rays and the
// worker's own ray counters. Allocated once per worker and reused for every tile.
#pragma once

#include "lmgen/Lighting.h"

#include <embree3/rtcore.h>

#include <vector>

namespace lmgen {

// One queued shadow ray of a texel, from origin along direction up to far; it starts as not
// passing, with a transmission of 1.
struct ShadowQuery {
    Vector3f origin;
    Vector3f direction;
    float far = 0;
    int texel = 0;  // index in the tile
    Vector3f contribution;
    float transmission = 1;
    bool passes = false;
};

// Aligned to 64 bytes, so each worker's context starts on a 64-byte boundary of its own.
struct alignas(64) LightingContext {
    // Texels in one square tile: a tile side of 16 would give 256 texels and 768 floats in each
    // three-float buffer.
    static constexpr int kTexels = Lighting::kTileSize * Lighting::kTileSize;

    // Three floats per texel, interleaved: texel t holds indices 3t to 3t+2, so texel 5 uses 15,
    // 16 and 17.
    std::vector<float> result = std::vector<float>(3 * kTexels);
    std::vector<float> normals = std::vector<float>(3 * kTexels);
    std::vector<float> positions = std::vector<float>(3 * kTexels);
    std::vector<int> materialIds = std::vector<int>(kTexels);
    std::vector<int> active;  // tile texels with a surface, in order
    std::vector<Matrix3f> frames;
    std::vector<Vector3f> accumulator = std::vector<Vector3f>(kTexels);
    std::vector<ShadowQuery> queries;
    std::vector<int> pending;
    std::vector<float> pendingNear;
    std::vector<RTCRay> rays;
    std::vector<RTCRayHit> hits;
    RayCounts counts;

    Vector3f Position(int t) const {
        return Vector3f(positions[3 * t], positions[3 * t + 1], positions[3 * t + 2]);
    }
    Vector3f Normal(int t) const { return Vector3f(normals[3 * t], normals[3 * t + 1], normals[3 * t + 2]); }
    // Adds to the texel's colour rather than setting it, so several contributions to one texel
    // sum.
    void Add(int t, const Vector3f& c) {
        result[3 * t] += c.x();
        result[3 * t + 1] += c.y();
        result[3 * t + 2] += c.z();
    }
};

inline void SetRay(RTCRay& ray, const Vector3f& origin, const Vector3f& direction, float tnear, float tfar) {
    ray.org_x = origin.x();
    ray.org_y = origin.y();
    ray.org_z = origin.z();
    ray.tnear = tnear;
    ray.dir_x = direction.x();
    ray.dir_y = direction.y();
    ray.dir_z = direction.z();
    ray.time = 0;
    ray.tfar = tfar;
    // All mask bits are set, so the ray is tested against every geometry whatever its mask.
    ray.mask = 0xFFFFFFFFu;
    ray.id = 0;
    ray.flags = 0;
}

inline void SetRayHit(RTCRayHit& rh, const Vector3f& origin, const Vector3f& direction, float tnear,
                      float tfar) {
    SetRay(rh.ray, origin, direction, tnear, tfar);
    // The IDs are invalid before tracing: a geomID still invalid after intersection means the ray
    // hit nothing.
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
}

}  // namespace lmgen
