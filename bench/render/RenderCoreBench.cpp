// Renderer core against bare embree on the same work, in one run:
//  1. building the ray-tracing scene of a generated city district of about 1.07 M triangles
//     (Scene::Build: render arrays, geometries, commit) against creating and committing the same
//     triangles straight in embree, for the district as one mesh, as 400 meshes, and as one mesh
//     with one vertex per corner. Both sides start from arrays made outside the timing and take
//     the same vertices: ours the 10-float records as the upload leaves them (numbers finite,
//     normals unit: the upload's copy does that, and its cost is in bench_service_push; the build
//     reads the records in place and builds the per-triangle arrays), bare embree the 16-byte
//     positions that it shares. Neither side welds the corners of the per-corner mesh: embree
//     builds over triangles whatever the vertex sharing, so welding would only add work to the
//     bare side, and our build keeps the vertices as uploaded.
//     Embree builds on its own threads (every hardware thread) on both sides; our arrays are built
//     on the renderer's worker pool (one worker per usable core);
//  2. primary rays of a 1280 x 720 view through the tile query against the same rays as embree
//     streams of one tile each, on one thread.
// Every figure is the fastest of interleaved repeats (min / median / max printed): the machine may
// be shared, and interference only ever adds time. LR_BENCH_SMOKE=1 runs a tiny district and view.

#include "Spread.h"
#include "District.h"
#include "base/WorkerPool.h"
#include "render/EmbreeDevice.h"
#include "RenderTestSeam.h"
#include "render/RaytraceImpl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct RawMesh {
    std::vector<float> vertices;  // 10 floats each
    std::vector<int> indices;
    std::vector<int> materials;
};

std::vector<RawMesh> ToRaw(const std::vector<bench::Part>& meshes) {
    std::vector<RawMesh> model;
    for (const bench::Part& p : meshes) {
        RawMesh m;
        for (const ModelVertex& v : p.vertices) {
            const float f[10] = {v.position[0], v.position[1], v.position[2], v.normal[0], v.normal[1],
                                 v.normal[2],   v.frontUV[0],  v.frontUV[1],  v.backUV[0], v.backUV[1]};
            m.vertices.insert(m.vertices.end(), f, f + 10);
        }
        for (const ModelFace& f : p.faces) {
            m.indices.insert(m.indices.end(), f.indices, f.indices + 3);
            m.materials.push_back(int(m.materials.size() % 4));
        }
        model.push_back(std::move(m));
    }
    return model;
}

void FillScene(Scene& scene, const std::vector<RawMesh>& model) {
    for (int i = 0; i < 4; ++i) {
        Material m = Material::Default();
        m.opacity = i == 3 ? 0.5f : 1.0f;
        scene.materials.push_back(m);
    }
    for (const RawMesh& raw : model) {
        auto mesh = std::make_shared<StaticMesh>();
        mesh->vertices.assign(raw.vertices.begin(), raw.vertices.end());
        mesh->rawIndices = raw.indices;
        mesh->rawMaterials = raw.materials;
        scene.meshes.push_back(mesh);
    }
}

// The same triangles entered straight into embree: 16-byte vertices, one geometry per mesh.
struct BareModel {
    std::vector<std::vector<float>> vertices;
    std::vector<std::vector<unsigned>> indices;
};

BareModel MakeBare(const std::vector<RawMesh>& model) {
    BareModel bare;
    for (const RawMesh& raw : model) {
        std::vector<float> v;
        for (size_t i = 0; i < raw.vertices.size(); i += 10)
            v.insert(v.end(), {raw.vertices[i], raw.vertices[i + 1], raw.vertices[i + 2], 0.0f});
        v.insert(v.end(), 4, 0.0f);
        bare.vertices.push_back(std::move(v));
        bare.indices.emplace_back(raw.indices.begin(), raw.indices.end());
    }
    return bare;
}

// sameSettings: the flags and qualities of our scene (dynamic, low-quality top level, medium-quality
// meshes), so that the ratio shows what our own work adds; otherwise embree's defaults (a static
// scene), the cheapest build embree offers for these triangles.
RTCScene BuildBare(const BareModel& bare, bool sameSettings) {
    RTCScene scene = rtcNewScene(EmbreeDevice());
    if (sameSettings) {
        rtcSetSceneFlags(scene, RTC_SCENE_FLAG_DYNAMIC);
        rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_LOW);
    }
    for (size_t m = 0; m < bare.vertices.size(); ++m) {
        RTCGeometry g = rtcNewGeometry(EmbreeDevice(), RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, bare.vertices[m].data(),
                                   0, 16, bare.vertices[m].size() / 4 - 1);
        rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, bare.indices[m].data(), 0,
                                   12, bare.indices[m].size() / 3);
        rtcSetGeometryBuildQuality(g, RTC_BUILD_QUALITY_MEDIUM);
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        rtcReleaseGeometry(g);
    }
    rtcCommitScene(scene);
    return scene;
}

void BuildFigures(const char* name, const std::vector<RawMesh>& model, RaytraceImpl& renderer,
                  WorkerPool& pool, int repeats) {
    const BareModel bare = MakeBare(model);
    long triangles = 0, vertices = 0, bareVertices = 0;
    for (const RawMesh& m : model)
        triangles += long(m.indices.size() / 3), vertices += long(m.vertices.size() / 10);
    for (const std::vector<float>& v : bare.vertices)
        bareVertices += long(v.size() / 4) - 1;  // less the padding entry
    rtcReleaseScene(BuildBare(bare, true));      // first touch of the bare arrays outside the timing
    std::vector<double> ours, same, defaults, ratio;
    auto buildOurs = [&] {
        auto scene = std::make_unique<Scene>();
        FillScene(*scene, model);
        const auto t0 = Clock::now();
        scene->Build(&renderer, &pool);
        ours.push_back(Seconds(t0, Clock::now()));
    };
    auto buildBare = [&](bool sameSettings) {
        const auto t0 = Clock::now();
        RTCScene scene = BuildBare(bare, sameSettings);
        (sameSettings ? same : defaults).push_back(Seconds(t0, Clock::now()));
        rtcReleaseScene(scene);
    };
    for (int r = 0; r < repeats; ++r) {
        // Each side leads in turn, so that neither always finds the machine in the same state.
        if (r % 2 == 0)
            buildOurs();
        buildBare(true);
        buildBare(false);
        if (r % 2 == 1)
            buildOurs();
        ratio.push_back(ours.back() / same.back());
    }
    const Spread o = SpreadOf(ours), b = SpreadOf(same), d = SpreadOf(defaults), q = SpreadOf(ratio);
    std::printf("scene build, %s: %ld triangles in %zu meshes on %d workers\n"
                "  vertices: ours %ld, bare %ld (as uploaded, neither side welds)\n"
                "  ours            %7.1f / %7.1f / %7.1f ms (min / median / max)\n"
                "  bare embree     %7.1f / %7.1f / %7.1f ms, same scene settings\n"
                "  embree defaults %7.1f / %7.1f / %7.1f ms\n"
                "  ratio ours / bare: %.2f (min over runs %.2f, median %.2f, max %.2f; aim <= 1.2)\n",
                name, triangles, model.size(), pool.Size(), vertices, bareVertices, o.min * 1e3,
                o.median * 1e3, o.max * 1e3, b.min * 1e3, b.median * 1e3, b.max * 1e3, d.min * 1e3,
                d.median * 1e3, d.max * 1e3, o.min / b.min, q.min, q.median, q.max);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* smokeValue = std::getenv("LR_BENCH_SMOKE");
    const bool smoke = smokeValue && smokeValue[0] == '1';
    // LR_BENCH_REPEATS asks for more interleaved runs on a busy machine.
    const char* repeatsValue = std::getenv("LR_BENCH_REPEATS");
    const int repeats = smoke ? 1 : std::clamp(repeatsValue ? std::atoi(repeatsValue) : 7, 1, 100),
              width = smoke ? 64 : 1280, height = smoke ? 48 : 720;
    const bench::District district = smoke ? bench::MakeDistrict(3, 2, 2, 8) : bench::MakeDistrict();
    std::printf("figures from a machine shared with other builds: noisy, the minimum counts\n"
                "scene builds: bare embree gets the same triangles and vertices as 16-byte positions made "
                "before its timing, with our scene flags and build qualities; ours starts from the uploaded "
                "records. Neither side welds the per-corner vertices: embree builds over triangles, so "
                "welding would only add work to the bare side.\n");

    RaytraceImpl renderer;
    // The builds run on a pool of the renderer's own size: a worker per usable core.
    WorkerPool pool(std::clamp(WorkerPool::UsableCores(), 1, RaytraceImpl::kMaxWorkers));
    BuildFigures("one mesh", ToRaw(bench::GroupIntoMeshes(district, 1, false)), renderer, pool, repeats);
    BuildFigures("400 meshes", ToRaw(bench::GroupIntoMeshes(district, 400, false)), renderer, pool, repeats);
    BuildFigures("one mesh, one vertex per corner", ToRaw(bench::GroupIntoMeshes(district, 1, true)),
                 renderer, pool, repeats);

    // 2. Primary rays over the district, one thread, the same rays both ways.
    const std::vector<RawMesh> model = ToRaw(bench::GroupIntoMeshes(district, 400, false));
    FillScene(RenderTestSeam::SceneOf(renderer), model);
    RenderTestSeam::SceneOf(renderer).Build(&renderer, &pool);
    Camera camera;
    camera.position = {-0.45f * district.size, -0.45f * district.size, 60.0f};
    const Vec3 target{0.0f, 0.0f, 0.0f};
    const Vec3 d = target - camera.position;
    camera.direction = d * (1.0f / Length(d));
    const Vec3 z{0, 0, 1};
    const Vec3 up = z - camera.direction * Dot(z, camera.direction);
    camera.up = up * (1.0f / Length(up));
    camera.fov = 0.9f;
    // The eye rays of a width x height frame, as the renderer aims them for a request.
    renderer.SetImageSize(width, height, 0);
    RenderTestSeam::Aim(renderer, camera);
    const CameraParams params = RenderTestSeam::Frame(renderer, false).params;

    const int tilesX = width / 8, tilesY = height / 8;
    const size_t tileCount = size_t(tilesX) * size_t(tilesY);
    std::vector<float> dirs(tileCount * 3 * 64);
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx) {
            float* tile = &dirs[(size_t(ty) * size_t(tilesX) + size_t(tx)) * 3 * 64];
            for (int lane = 0; lane < 64; ++lane) {
                const float x = float(8 * tx + lane % 8), y = float(8 * ty + lane / 8);
                Vec3 dir = params.corner + params.xStep * x + params.yStep * y;
                dir = dir * (1.0f / Length(dir));
                tile[lane] = dir.x, tile[64 + lane] = dir.y, tile[128 + lane] = dir.z;
            }
        }

    // Both sides alternate every few tiles, so that a busy machine slows them alike; each side's time
    // is the sum over its blocks.
    constexpr size_t kBlock = 16;
    long hitsOurs = 0, hitsBare = 0;
    std::vector<double> timesOurs, timesBare;
    for (int r = 0; r < repeats; ++r) {
        float t[64], hx[64], hy[64], hz[64], u[64], v[64];
        int lanes[64], prims[64];
        RTCRayHit stream[64];
        double sumOurs = 0.0, sumBare = 0.0;
        hitsOurs = hitsBare = 0;
        for (size_t first = 0; first < tileCount; first += kBlock) {
            const size_t last = std::min(tileCount, first + kBlock);
            auto runOurs = [&] {
                for (size_t i = first; i < last; ++i) {
                    const float* tile = &dirs[i * 3 * 64];
                    std::fill(lanes, lanes + 64, 0);
                    RenderTestSeam::IntersectTileFromPoint(renderer, camera.position, tile, tile + 64,
                                                           tile + 128, t, hx, hy, hz, u, v, -0.1f, lanes,
                                                           prims);
                    for (int lane : lanes)
                        hitsOurs += lane >= 0;
                }
            };
            // Bare: the tile's 64 rays as one coherent stream, embree's fastest way for them.
            auto runBare = [&] {
                RTCIntersectContext context;
                rtcInitIntersectContext(&context);
                context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
                for (size_t i = first; i < last; ++i) {
                    const float* tile = &dirs[i * 3 * 64];
                    for (int lane = 0; lane < 64; ++lane) {
                        RTCRayHit& rh = stream[lane];
                        rh.ray.org_x = camera.position.x, rh.ray.org_y = camera.position.y,
                        rh.ray.org_z = camera.position.z;
                        rh.ray.dir_x = tile[lane], rh.ray.dir_y = tile[64 + lane],
                        rh.ray.dir_z = tile[128 + lane];
                        rh.ray.tnear = 0.0f;
                        rh.ray.tfar = INFINITY;
                        rh.ray.time = 0.0f;
                        rh.ray.mask = 0xFFFFFFFFu;
                        rh.ray.id = unsigned(lane);
                        rh.ray.flags = 0;
                        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                    }
                    rtcIntersect1M(RenderTestSeam::SceneOf(renderer).rtcScene, &context, stream, 64,
                                   sizeof(RTCRayHit));
                    for (const RTCRayHit& rh : stream)
                        hitsBare += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
                }
            };
            // The second side finds the block's part of the scene in cache: take turns going first.
            const bool oursFirst = (first / kBlock) % 2 == 0;
            const auto t0 = Clock::now();
            oursFirst ? runOurs() : runBare();
            const auto t1 = Clock::now();
            oursFirst ? runBare() : runOurs();
            const auto t2 = Clock::now();
            sumOurs += Seconds(oursFirst ? t0 : t1, oursFirst ? t1 : t2);
            sumBare += Seconds(oursFirst ? t1 : t0, oursFirst ? t2 : t1);
        }
        timesOurs.push_back(sumOurs);
        timesBare.push_back(sumBare);
    }
    const double rays = double(tileCount) * 64.0;
    const Spread o = SpreadOf(timesOurs), b = SpreadOf(timesBare);
    std::printf("primary rays, one thread: %.0f rays each side (%ld hits, bare %ld)\n"
                "  tile query %.2f / %.2f / %.2f Mrays/s, bare rtcIntersect1M %.2f / %.2f / %.2f Mrays/s "
                "(max / median / min); ratio of fastest times %.2f\n",
                rays, hitsOurs, hitsBare, rays / o.min * 1e-6, rays / o.median * 1e-6, rays / o.max * 1e-6,
                rays / b.min * 1e-6, rays / b.median * 1e-6, rays / b.max * 1e-6, o.min / b.min);
    renderer.Release();
    return hitsOurs == hitsBare ? 0 : 1;
}
