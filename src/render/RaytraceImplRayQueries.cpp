// Ray queries over the ray-tracing scene: the 64 lanes of a tile, single rays, and the occlusion
// filter that lets shadow rays through partly transparent surfaces.

#include "render/RaytraceImpl.h"
#include "render/TextureSampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The intersect context of an occlusion ray, extended by the transmission that the ray carries
// through the surfaces the filter lets it pass. embree hands the context to the filter unchanged.
struct OcclusionContext {
    RTCIntersectContext context;
    float transmission;
    // Surfaces the ray has already passed. A ray through the edge shared by two triangles of one
    // mesh hits both at the same distance; it crosses the surface once and is attenuated once.
    static constexpr int kPassedMax = 8;
    int passedCount;
    unsigned passedGeomID[kPassedMax];
    float passedT[kPassedMax];

    void Reset() {
        transmission = 1.0f;
        passedCount = 0;
    }
    bool AlreadyPassed(unsigned geomID, float t) const {
        for (int k = 0; k < passedCount; ++k) {
            if (passedGeomID[k] == geomID && std::fabs(passedT[k] - t) <= 1e-5f * std::max(t, 1.0f))
                return true;
        }
        return false;
    }
    void RecordPassed(unsigned geomID, float t) {
        if (passedCount < kPassedMax) {
            passedGeomID[passedCount] = geomID;
            passedT[passedCount] = t;
            ++passedCount;
        }
    }
};

void SetUpRay(RTCRay& ray, float ox, float oy, float oz, float dx, float dy, float dz, float tfar) {
    ray.org_x = ox, ray.org_y = oy, ray.org_z = oz;
    ray.dir_x = dx, ray.dir_y = dy, ray.dir_z = dz;
    ray.tnear = 0.0f;
    ray.tfar = tfar;
    ray.time = 0.0f;
    ray.mask = 0xFFFFFFFFu;  // masks are compiled in: a ray with mask 0 would hit nothing
    ray.id = 0;
    ray.flags = 0;
}

void SetUpRayHit(RTCRayHit& rh, float ox, float oy, float oz, float dx, float dy, float dz) {
    SetUpRay(rh.ray, ox, oy, oz, dx, dy, dz, kInfinity);
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
}

// The tile queries below run one single ray per active lane; originOf(i) gives lane i's origin.
template <class OriginOf>
void IntersectLanes(RTCScene scene, RTCIntersectContext& context, OriginOf originOf, const float* dirX,
                    const float* dirY, const float* dirZ, float* t, float* hitX, float* hitY, float* hitZ,
                    float* u, float* v, float bias, int* lanes, int* primIDs) {
    RTCRayHit rh;
    for (int i = 0; i < RaytraceImpl::kTileLanes; ++i) {
        if (lanes[i] < 0)
            continue;
        if (!scene) {
            lanes[i] = -1;
            continue;
        }
        const Vec3 o = originOf(i);
        SetUpRayHit(rh, o.x, o.y, o.z, dirX[i], dirY[i], dirZ[i]);
        rtcIntersect1(scene, &context, &rh);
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
        hitX[i] = o.x + s * dirX[i];
        hitY[i] = o.y + s * dirY[i];
        hitZ[i] = o.z + s * dirZ[i];
    }
}

template <class OriginOf>
void OccludeLanes(RTCScene scene, OriginOf originOf, const float* dirX, const float* dirY, const float* dirZ,
                  float tfar, int* lanes, float* colR, float* colG, float* colB) {
    OcclusionContext occlusion;
    rtcInitIntersectContext(&occlusion.context);
    RTCRay ray;
    for (int i = 0; i < RaytraceImpl::kTileLanes; ++i) {
        if (lanes[i] < 0)
            continue;
        occlusion.Reset();
        if (scene) {
            const Vec3 o = originOf(i);
            SetUpRay(ray, o.x, o.y, o.z, dirX[i], dirY[i], dirZ[i], tfar);
            rtcOccluded1(scene, &occlusion.context, &ray);
            if (ray.tfar == -kInfinity) {
                lanes[i] = -1;
                continue;
            }
        }
        lanes[i] = 0;
        colR[i] *= occlusion.transmission;
        colG[i] *= occlusion.transmission;
        colB[i] *= occlusion.transmission;
    }
}

}  // namespace

void RaytraceImpl::IntersectTileFromPoint(const Vec3& origin, const float* dirX, const float* dirY,
                                          const float* dirZ, float* t, float* hitX, float* hitY, float* hitZ,
                                          float* u, float* v, float bias, int* lanes, int* primIDs) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;  // rays from one point through one tile
    IntersectLanes(
        scene.rtcScene, context, [&](int) { return origin; }, dirX, dirY, dirZ, t, hitX, hitY, hitZ, u, v,
        bias, lanes, primIDs);
}

void RaytraceImpl::IntersectTile(const float* orgX, const float* orgY, const float* orgZ, const float* dirX,
                                 const float* dirY, const float* dirZ, float* t, float* hitX, float* hitY,
                                 float* hitZ, float* u, float* v, float bias, int* lanes, int* primIDs) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    IntersectLanes(
        scene.rtcScene, context,
        [&](int i) {
            return Vec3{orgX[i], orgY[i], orgZ[i]};
        },
        dirX, dirY, dirZ, t, hitX, hitY, hitZ, u, v, bias, lanes, primIDs);
}

void RaytraceImpl::OccludedTileFromPoint(const Vec3& point, const float* vecX, const float* vecY,
                                         const float* vecZ, int* lanes, float* colR, float* colG,
                                         float* colB) {
    // The vector spans the whole segment: stop just short of its end.
    OccludeLanes(
        scene.rtcScene, [&](int) { return point; }, vecX, vecY, vecZ, 0.99999f, lanes, colR, colG, colB);
}

void RaytraceImpl::OccludedTile(const float* orgX, const float* orgY, const float* orgZ, const float* dirX,
                                const float* dirY, const float* dirZ, int* lanes, float* colR, float* colG,
                                float* colB, float tfar) {
    OccludeLanes(
        scene.rtcScene,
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
    SetUpRayHit(rh, origin.x, origin.y, origin.z, direction.x, direction.y, direction.z);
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
        const unsigned geomID = RTCHitN_geomID(args->hit, args->N, i);
        const unsigned primID = RTCHitN_primID(args->hit, args->N, i);
        if (geomID >= scene.meshes.size())
            continue;  // unknown geometry: the hit stands
        const Mesh& mesh = *scene.meshes[geomID];
        if (primID >= unsigned(mesh.triangleCount))
            continue;
        const float tHit = RTCRayN_tfar(args->ray, args->N, i);
        if (occlusion->AlreadyPassed(geomID, tHit)) {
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
            const int* tri = &mesh.indices[size_t(primID) * 3];
            const TexCoord& a = mesh.texcoords[2 * size_t(tri[0])];
            const TexCoord& b = mesh.texcoords[2 * size_t(tri[1])];
            const TexCoord& c = mesh.texcoords[2 * size_t(tri[2])];
            const float w = 1.0f - u - v;
            const float tu = w * a.u + u * b.u + v * c.u;
            const float tv = w * a.v + u * b.v + v * c.v;
            const float footprint = self->currentCamera.fov / float(std::max(self->baseFrame.height, 1)) *
                                    tHit * mesh.texelDensity[size_t(primID) * 2];
            float alpha = 1.0f;
            SampleTextureAlpha(material.texture.levels, tu, tv, footprint, &alpha);
            pass = 1.0f - alpha * opacity;
        }
        occlusion->transmission *= pass;
        if (occlusion->transmission >= 0.01f) {
            args->valid[i] = 0;  // enough light gets through: the ray goes on
            occlusion->RecordPassed(geomID, tHit);
        } else {
            occlusion->transmission = 0.0f;
        }
    }
}
