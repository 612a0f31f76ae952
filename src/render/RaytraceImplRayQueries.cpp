// Ray queries over the ray-tracing scene: the 64 lanes of a tile, single rays, and the occlusion
// filter that lets shadow rays through partly transparent surfaces.

#include "render/RaytraceImpl.h"
#include "base/Check.h"
#include "render/TextureSampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr int kLanes = RaytraceImpl::kTileLanes;

// The intersect context of a tile's occlusion rays, extended by the transmission that each ray
// (its id is its lane) carries through the surfaces the filter lets it pass. embree hands the
// context to the filter unchanged, whether the rays go one by one or as a stream.
struct OcclusionContext {
    RTCIntersectContext context;
    alignas(16) float transmission[kLanes];  // read four lanes at a time
    // Surfaces the ray has already passed. A ray through the edge shared by two triangles of one
    // mesh hits both at the same distance; it crosses the surface once and is attenuated once.
    static constexpr int kPassedMax = 8;
    int passedCount[kLanes];
    unsigned passedGeomID[kLanes][kPassedMax];
    float passedT[kLanes][kPassedMax];

    void Reset(int lane) {
        transmission[lane] = 1.0f;
        passedCount[lane] = 0;
    }
    bool AlreadyPassed(int lane, unsigned geomID, float t) const {
        for (int k = 0; k < passedCount[lane]; ++k) {
            if (passedGeomID[lane][k] == geomID &&
                std::fabs(passedT[lane][k] - t) <= 1e-5f * std::max(t, 1.0f))
                return true;
        }
        return false;
    }
    void RecordPassed(int lane, unsigned geomID, float t) {
        int& n = passedCount[lane];
        if (n < kPassedMax) {
            passedGeomID[lane][n] = geomID;
            passedT[lane][n] = t;
            ++n;
        }
    }
};

void SetUpRay(RTCRay& ray, float ox, float oy, float oz, float dx, float dy, float dz, float tfar,
              unsigned id) {
    ray.org_x = ox, ray.org_y = oy, ray.org_z = oz;
    ray.dir_x = dx, ray.dir_y = dy, ray.dir_z = dz;
    ray.tnear = 0.0f;
    ray.tfar = tfar;
    ray.time = 0.0f;
    ray.mask = 0xFFFFFFFFu;  // masks are compiled in: a ray with mask 0 would hit nothing
    ray.id = id;
    ray.flags = 0;
}

void SetUpRayHit(RTCRayHit& rh, float ox, float oy, float oz, float dx, float dy, float dz, unsigned id) {
    SetUpRay(rh.ray, ox, oy, oz, dx, dy, dz, kInfinity, id);
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
}

// Ray storage of one tile query: the active lanes packed together, so that a stream holds no
// idle ray.
struct alignas(64) TileRays {
    RTCRayHit hits[kLanes];
    int lane[kLanes];
};

// The fields of a tile's rays that never change: embree reads them and writes none of them.
struct alignas(64) FixedLanes {
    float zero[kLanes] = {};
    unsigned allBits[kLanes];  // ray masks: masks are compiled in, a ray with mask 0 would hit nothing
    unsigned id[kLanes];       // a ray's id is its lane
    unsigned none[kLanes] = {};
    FixedLanes() {
        for (int i = 0; i < kLanes; ++i) {
            allBits[i] = 0xFFFFFFFFu;
            id[i] = unsigned(i);
        }
    }
};
const FixedLanes kFixedLanes;

// A tile whose 64 lanes are all active, traced as one coherent stream in embree's pointer
// structure-of-arrays layout: embree reads the directions (and the origins) where they lie and
// writes u, v and the triangle IDs straight into the caller's arrays, so that no ray is copied in
// or out. Embree packs the stream into packets exactly as it packs the 64 records of the
// compacting path below, so that both give the same hits. orgX, orgY and orgZ hold 64 origins.
void IntersectAllLanes(RTCScene scene, bool coherent, const float* orgX, const float* orgY, const float* orgZ,
                       const float* dirX, const float* dirY, const float* dirZ, float* t, float* hitX,
                       float* hitY, float* hitZ, float* u, float* v, float bias, int* lanes, int* primIDs) {
    alignas(64) float tfar[kLanes], ng[3][kLanes];
    alignas(64) unsigned geomID[kLanes], instID[RTC_MAX_INSTANCE_LEVEL_COUNT][kLanes];
    std::fill_n(tfar, kLanes, kInfinity);
    std::fill_n(geomID, kLanes, RTC_INVALID_GEOMETRY_ID);
    std::fill_n(&instID[0][0], RTC_MAX_INSTANCE_LEVEL_COUNT * kLanes, RTC_INVALID_GEOMETRY_ID);
    RTCRayHitNp rh;
    rh.ray.org_x = const_cast<float*>(orgX);
    rh.ray.org_y = const_cast<float*>(orgY);
    rh.ray.org_z = const_cast<float*>(orgZ);
    rh.ray.tnear = const_cast<float*>(kFixedLanes.zero);
    rh.ray.dir_x = const_cast<float*>(dirX);
    rh.ray.dir_y = const_cast<float*>(dirY);
    rh.ray.dir_z = const_cast<float*>(dirZ);
    rh.ray.time = const_cast<float*>(kFixedLanes.zero);
    rh.ray.tfar = tfar;
    rh.ray.mask = const_cast<unsigned*>(kFixedLanes.allBits);
    rh.ray.id = const_cast<unsigned*>(kFixedLanes.id);
    rh.ray.flags = const_cast<unsigned*>(kFixedLanes.none);
    rh.hit.Ng_x = ng[0];
    rh.hit.Ng_y = ng[1];
    rh.hit.Ng_z = ng[2];
    rh.hit.u = u;
    rh.hit.v = v;
    rh.hit.primID = reinterpret_cast<unsigned*>(primIDs);
    rh.hit.geomID = geomID;
    for (int level = 0; level < RTC_MAX_INSTANCE_LEVEL_COUNT; ++level)
        rh.hit.instID[level] = instID[level];
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    if (coherent)
        context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    rtcIntersectNp(scene, &context, &rh, unsigned(kLanes));
    int i = 0;
#if defined(__SSE2__)
    // Four lanes at a time, with the operations of the loop below; a missed lane keeps its t and
    // hit point.
    const __m128 b = _mm_set1_ps(bias);
    for (; i < kLanes; i += 4) {
        const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(geomID + i));
        const __m128i missed = _mm_cmpeq_epi32(g, _mm_set1_epi32(int(RTC_INVALID_GEOMETRY_ID)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + i), _mm_or_si128(g, missed));  // -1 when missed
        const __m128 hit = _mm_castsi128_ps(_mm_xor_si128(missed, _mm_set1_epi32(-1)));
        auto keep = [&](float* out, __m128 value) {
            _mm_storeu_ps(out + i,
                          _mm_or_ps(_mm_and_ps(hit, value), _mm_andnot_ps(hit, _mm_loadu_ps(out + i))));
        };
        const __m128 tf = _mm_load_ps(tfar + i);
        const __m128 s = _mm_add_ps(tf, b);
        keep(t, tf);
        keep(hitX, _mm_add_ps(_mm_loadu_ps(orgX + i), _mm_mul_ps(s, _mm_loadu_ps(dirX + i))));
        keep(hitY, _mm_add_ps(_mm_loadu_ps(orgY + i), _mm_mul_ps(s, _mm_loadu_ps(dirY + i))));
        keep(hitZ, _mm_add_ps(_mm_loadu_ps(orgZ + i), _mm_mul_ps(s, _mm_loadu_ps(dirZ + i))));
    }
#endif
    for (; i < kLanes; ++i) {
        const bool hit = geomID[i] != RTC_INVALID_GEOMETRY_ID;
        lanes[i] = hit ? int(geomID[i]) : -1;
        if (!hit)
            continue;
        t[i] = tfar[i];
        const float s = tfar[i] + bias;
        hitX[i] = orgX[i] + s * dirX[i];
        hitY[i] = orgY[i] + s * dirY[i];
        hitZ[i] = orgZ[i] + s * dirZ[i];
    }
}

bool AllLanesActive(const int* lanes) {
#if defined(__SSE2__)
    // The signs of all lanes at once: lane by lane, the test and its branch showed beside the
    // trace of every tile.
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < kLanes; i += 4)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + i)));
    return _mm_movemask_ps(_mm_castsi128_ps(any)) == 0;
#else
    for (int i = 0; i < kLanes; ++i)
        if (lanes[i] < 0)
            return false;
    return true;
#endif
}

// The tile's active lanes traced either as one stream (rtcIntersect1M: embree packs them into
// packets of its own width and traces those together) or, with stream false, one ray at a time.
// originOf(i) gives lane i's origin.
template <class OriginOf>
void IntersectLanes(RTCScene scene, bool stream, bool coherent, OriginOf originOf, const float* dirX,
                    const float* dirY, const float* dirZ, float* t, float* hitX, float* hitY, float* hitZ,
                    float* u, float* v, float bias, int* lanes, int* primIDs) {
    if (!scene) {
        std::fill_n(lanes, kLanes, -1);  // nothing to hit
        return;
    }
    TileRays tile;
    int m = 0;
    for (int i = 0; i < kLanes; ++i) {
        if (lanes[i] < 0)
            continue;
        const Vec3 o = originOf(i);
        SetUpRayHit(tile.hits[m], o.x, o.y, o.z, dirX[i], dirY[i], dirZ[i], unsigned(i));
        tile.lane[m++] = i;
    }
    if (m == 0)
        return;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    if (coherent)
        context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    if (stream) {
        rtcIntersect1M(scene, &context, tile.hits, unsigned(m), sizeof(RTCRayHit));
    } else {
        for (int k = 0; k < m; ++k)
            rtcIntersect1(scene, &context, &tile.hits[k]);
    }
    for (int k = 0; k < m; ++k) {
        const RTCRayHit& rh = tile.hits[k];
        const int i = tile.lane[k];
        if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) {
            lanes[i] = -1;
            continue;
        }
        lanes[i] = int(rh.hit.geomID);
        primIDs[i] = int(rh.hit.primID);
        t[i] = rh.ray.tfar;
        u[i] = rh.hit.u;
        v[i] = rh.hit.v;
        const float s = rh.ray.tfar + bias;
        hitX[i] = rh.ray.org_x + s * dirX[i];
        hitY[i] = rh.ray.org_y + s * dirY[i];
        hitZ[i] = rh.ray.org_z + s * dirZ[i];
    }
}

// Occlusion rays in embree's pointer structure-of-arrays layout, traced as one coherent stream:
// embree packs them into packets of its own width in the order given, whichever layout they come
// in, so that the hits are those of the same rays as records. ids[k] is ray k's lane, through which
// the filter finds its transmission. Embree writes -inf to tfar[k] for an occluded ray.
void OccludeStream(RTCScene scene, OcclusionContext& occlusion, const float* orgX, const float* orgY,
                   const float* orgZ, const float* dirX, const float* dirY, const float* dirZ, float* tfar,
                   const unsigned* ids, int count) {
    RTCRayNp rays;
    rays.org_x = const_cast<float*>(orgX);
    rays.org_y = const_cast<float*>(orgY);
    rays.org_z = const_cast<float*>(orgZ);
    rays.tnear = const_cast<float*>(kFixedLanes.zero);
    rays.dir_x = const_cast<float*>(dirX);
    rays.dir_y = const_cast<float*>(dirY);
    rays.dir_z = const_cast<float*>(dirZ);
    rays.time = const_cast<float*>(kFixedLanes.zero);
    rays.tfar = tfar;
    rays.mask = const_cast<unsigned*>(kFixedLanes.allBits);
    rays.id = const_cast<unsigned*>(ids);
    rays.flags = const_cast<unsigned*>(kFixedLanes.none);
    rtcInitIntersectContext(&occlusion.context);
    occlusion.context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    rtcOccludedNp(scene, &occlusion.context, &rays, unsigned(count));
}

// A tile whose 64 lanes are all active: its rays go to embree straight from the caller's arrays,
// with no copy; only tfar is the query's own.
void OccludeAllLanes(RTCScene scene, const float* orgX, const float* orgY, const float* orgZ,
                     const float* dirX, const float* dirY, const float* dirZ, float tfar, int* lanes,
                     float* colR, float* colG, float* colB) {
    OcclusionContext occlusion;
    std::fill_n(occlusion.transmission, kLanes, 1.0f);
    std::fill_n(occlusion.passedCount, kLanes, 0);
    alignas(64) float far[kLanes];
    std::fill_n(far, kLanes, tfar);
    OccludeStream(scene, occlusion, orgX, orgY, orgZ, dirX, dirY, dirZ, far, kFixedLanes.id, kLanes);
    int i = 0;
#if defined(__SSE2__)
    // Four lanes at a time, with the operations of the loop below; an occluded lane keeps its
    // colour.
    for (; i < kLanes; i += 4) {
        const __m128 blocked = _mm_cmpeq_ps(_mm_load_ps(far + i), _mm_set1_ps(-kInfinity));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + i), _mm_castps_si128(blocked));  // -1 or 0
        const __m128 pass = _mm_load_ps(occlusion.transmission + i);
        for (float* col : {colR, colG, colB}) {
            const __m128 old = _mm_loadu_ps(col + i);
            _mm_storeu_ps(col + i,
                          _mm_or_ps(_mm_and_ps(blocked, old), _mm_andnot_ps(blocked, _mm_mul_ps(old, pass))));
        }
    }
#endif
    for (; i < kLanes; ++i) {
        lanes[i] = far[i] == -kInfinity ? -1 : 0;
        if (lanes[i] < 0)
            continue;
        colR[i] *= occlusion.transmission[i];
        colG[i] *= occlusion.transmission[i];
        colB[i] *= occlusion.transmission[i];
    }
}

// The tile's active lanes packed together, so that the stream holds no idle ray, and traced as
// one stream or, with stream false, one ray at a time. originOf(i) gives lane i's origin.
template <class OriginOf>
void OccludeLanes(RTCScene scene, bool stream, OriginOf originOf, const float* dirX, const float* dirY,
                  const float* dirZ, float tfar, int* lanes, float* colR, float* colG, float* colB) {
    OcclusionContext occlusion;
    alignas(64) float org[3][kLanes], dir[3][kLanes], far[kLanes];
    alignas(64) unsigned ids[kLanes];
    int m = 0;
    for (int i = 0; i < kLanes; ++i) {
        if (lanes[i] < 0)
            continue;
        occlusion.Reset(i);
        if (!scene) {
            lanes[i] = 0;  // nothing can block it
            continue;
        }
        const Vec3 o = originOf(i);
        org[0][m] = o.x, org[1][m] = o.y, org[2][m] = o.z;
        dir[0][m] = dirX[i], dir[1][m] = dirY[i], dir[2][m] = dirZ[i];
        far[m] = tfar;
        ids[m++] = unsigned(i);
    }
    if (m > 0) {
        if (stream) {
            OccludeStream(scene, occlusion, org[0], org[1], org[2], dir[0], dir[1], dir[2], far, ids, m);
        } else {
            rtcInitIntersectContext(&occlusion.context);
            occlusion.context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
            for (int k = 0; k < m; ++k) {
                RTCRay ray;
                SetUpRay(ray, org[0][k], org[1][k], org[2][k], dir[0][k], dir[1][k], dir[2][k], tfar, ids[k]);
                rtcOccluded1(scene, &occlusion.context, &ray);
                far[k] = ray.tfar;
            }
        }
        for (int k = 0; k < m; ++k)
            lanes[ids[k]] = far[k] == -kInfinity ? -1 : 0;
    }
    for (int i = 0; i < kLanes; ++i) {
        if (lanes[i] < 0)
            continue;
        colR[i] *= occlusion.transmission[i];
        colG[i] *= occlusion.transmission[i];
        colB[i] *= occlusion.transmission[i];
    }
}

}  // namespace

void RaytraceImpl::IntersectTileFromPoint(const Vec3& origin, const float* dirX, const float* dirY,
                                          const float* dirZ, float* t, float* hitX, float* hitY, float* hitZ,
                                          float* u, float* v, float bias, int* lanes, int* primIDs) {
    // Rays from one point through one tile.
    if (scene.rtcScene && packetWidth != 1 && AllLanesActive(lanes)) {
        alignas(64) float org[3][kLanes];
        std::fill_n(org[0], kLanes, origin.x);
        std::fill_n(org[1], kLanes, origin.y);
        std::fill_n(org[2], kLanes, origin.z);
        IntersectAllLanes(scene.rtcScene, true, org[0], org[1], org[2], dirX, dirY, dirZ, t, hitX, hitY, hitZ,
                          u, v, bias, lanes, primIDs);
        return;
    }
    IntersectLanes(
        scene.rtcScene, packetWidth != 1, true, [&](int) { return origin; }, dirX, dirY, dirZ, t, hitX, hitY,
        hitZ, u, v, bias, lanes, primIDs);
}

void RaytraceImpl::IntersectTile(const float* orgX, const float* orgY, const float* orgZ, const float* dirX,
                                 const float* dirY, const float* dirZ, float* t, float* hitX, float* hitY,
                                 float* hitZ, float* u, float* v, float bias, int* lanes, int* primIDs) {
    if (scene.rtcScene && packetWidth != 1 && AllLanesActive(lanes)) {
        IntersectAllLanes(scene.rtcScene, true, orgX, orgY, orgZ, dirX, dirY, dirZ, t, hitX, hitY, hitZ, u, v,
                          bias, lanes, primIDs);
        return;
    }
    IntersectLanes(
        scene.rtcScene, packetWidth != 1, true,
        [&](int i) {
            return Vec3{orgX[i], orgY[i], orgZ[i]};
        },
        dirX, dirY, dirZ, t, hitX, hitY, hitZ, u, v, bias, lanes, primIDs);
}

void RaytraceImpl::OccludedTileFromPoint(const Vec3& point, const float* vecX, const float* vecY,
                                         const float* vecZ, int* lanes, float* colR, float* colG,
                                         float* colB) {
    // The vector spans the whole segment: stop just short of its end.
    if (scene.rtcScene && packetWidth != 1 && AllLanesActive(lanes)) {
        alignas(64) float org[3][kLanes];
        std::fill_n(org[0], kLanes, point.x);
        std::fill_n(org[1], kLanes, point.y);
        std::fill_n(org[2], kLanes, point.z);
        OccludeAllLanes(scene.rtcScene, org[0], org[1], org[2], vecX, vecY, vecZ, 0.99999f, lanes, colR, colG,
                        colB);
        return;
    }
    OccludeLanes(
        scene.rtcScene, packetWidth != 1, [&](int) { return point; }, vecX, vecY, vecZ, 0.99999f, lanes, colR,
        colG, colB);
}

void RaytraceImpl::OccludedTile(const float* orgX, const float* orgY, const float* orgZ, const float* dirX,
                                const float* dirY, const float* dirZ, int* lanes, float* colR, float* colG,
                                float* colB, float tfar) {
    if (scene.rtcScene && packetWidth != 1 && AllLanesActive(lanes)) {
        OccludeAllLanes(scene.rtcScene, orgX, orgY, orgZ, dirX, dirY, dirZ, tfar, lanes, colR, colG, colB);
        return;
    }
    OccludeLanes(
        scene.rtcScene, packetWidth != 1,
        [&](int i) {
            return Vec3{orgX[i], orgY[i], orgZ[i]};
        },
        dirX, dirY, dirZ, tfar, lanes, colR, colG, colB);
}

void RaytraceImpl::IntersectRay(const Vec3& origin, const Vec3& direction, float& t, Vec3& hitPoint,
                                float uv[2], float bias, int& geomID, int& primID) {
    geomID = -1;
    t = kInfinity;
    if (!scene.rtcScene)
        return;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    SetUpRayHit(rh, origin.x, origin.y, origin.z, direction.x, direction.y, direction.z, 0);
    rtcIntersect1(scene.rtcScene, &context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return;
    geomID = int(rh.hit.geomID);
    primID = int(rh.hit.primID);
    t = rh.ray.tfar;
    uv[0] = rh.hit.u;
    uv[1] = rh.hit.v;
    hitPoint = origin + direction * (t + bias);
}

void RaytraceImpl::OcclusionFilter(const RTCFilterFunctionNArguments* args) {
    auto* self = static_cast<RaytraceImpl*>(args->geometryUserPtr);
    // The context is always the first member of an OcclusionContext: only the occlusion queries
    // above trace rays that can reach this filter.
    auto* occlusion = reinterpret_cast<OcclusionContext*>(const_cast<RTCIntersectContext*>(args->context));
    const Scene& scene = self->scene;
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] != -1)
            continue;
        const unsigned lane = RTCRayN_id(args->ray, args->N, i);
        const unsigned geomID = RTCHitN_geomID(args->hit, args->N, i);
        const unsigned primID = RTCHitN_primID(args->hit, args->N, i);
        if (lane >= unsigned(kLanes) || geomID >= scene.meshes.size())
            continue;  // unknown ray or geometry: the hit stands
        const Mesh& mesh = *scene.meshes[geomID];
        if (primID >= unsigned(mesh.triangleCount))
            continue;
        const float tHit = RTCRayN_tfar(args->ray, args->N, i);
        if (occlusion->AlreadyPassed(int(lane), geomID, tHit)) {
            args->valid[i] = 0;  // the same crossing, seen through the neighbouring triangle
            continue;
        }
        const int front = FrontMaterialIndex(mesh.triangleMaterials[primID]);
        if (front >= int(scene.materials.size()))
            continue;
        const Material& material = scene.materials[size_t(front)];
        const float opacity = std::clamp(material.opacity, 0.0f, 1.0f);
        float pass = 1.0f - opacity;
        if (material.hasTexture && material.texture.transparent) {
            const float u = RTCHitN_u(args->hit, args->N, i);
            const float v = RTCHitN_v(args->hit, args->N, i);
            LR_DCHECK(size_t(primID) * 3 + 2 < mesh.indices.size(), "hit triangle outside the mesh");
            const int* tri = &mesh.indices[size_t(primID) * 3];
            const VertexAttribute front = mesh.Texcoords(0);
            LR_DCHECK(std::all_of(tri, tri + 3, [&](int k) { return k >= 0 && size_t(k) < front.count; }),
                      "corner outside the mesh's vertices");
            LR_DCHECK(size_t(primID) * 2 < mesh.texelDensity.size(),
                      "textured triangle without a texel density");
            const TexCoord a = front.Coord(size_t(tri[0])), b = front.Coord(size_t(tri[1])),
                           c = front.Coord(size_t(tri[2]));
            const float w = 1.0f - u - v;
            const float tu = w * a.u + u * b.u + v * c.u;
            const float tv = w * a.v + u * b.v + v * c.v;
            const float footprint = self->currentCamera.fov / float(std::max(self->baseFrame.height, 1)) *
                                    tHit * mesh.texelDensity[size_t(primID) * 2] *
                                    material.texture.texelScale;
            float alpha = 1.0f;
            SampleTextureAlpha(material.texture.levels, tu, tv, footprint, &alpha);
            pass = 1.0f - alpha * opacity;
        }
        float& transmission = occlusion->transmission[lane];
        transmission *= pass;
        if (transmission >= 0.01f) {
            args->valid[i] = 0;  // enough light gets through: the ray goes on
            occlusion->RecordPassed(int(lane), geomID, tHit);
        } else {
            transmission = 0.0f;
        }
    }
}
