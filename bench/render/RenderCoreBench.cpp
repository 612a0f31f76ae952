// Renderer core against bare embree on the same work, in one run:
//  1. building the ray-tracing scene of a generated model (Scene::Build: render arrays, geometries,
//     commit) against creating and committing the same triangles straight in embree;
//  2. primary rays of a 1280 x 720 view through the tile query against rtcIntersect1 on the same
//     rays in the same scene.
// LR_BENCH_SMOKE=1 runs a tiny model and view.

#include "render/EmbreeDevice.h"
#include "RaytraceImplTestPeer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Sizes {
    int meshes, gridSide, width, height, repeats;
};

// One mesh: a wavy grid patch of side 2 * gridSide^2 triangles, placed in a square arrangement.
struct RawMesh {
    std::vector<float> vertices;  // 10 floats each
    std::vector<int> indices;
    std::vector<int> materials;
};

std::vector<RawMesh> GenerateModel(const Sizes& s) {
    std::vector<RawMesh> model(size_t(s.meshes));
    const int perRow = int(std::ceil(std::sqrt(double(s.meshes))));
    const int n = s.gridSide;
    for (int m = 0; m < s.meshes; ++m) {
        RawMesh& mesh = model[size_t(m)];
        const float ox = float(m % perRow) * 10.0f, oy = float(m / perRow) * 10.0f;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                const float x = ox + 9.0f * float(i) / float(n), y = oy + 9.0f * float(j) / float(n);
                const float z = 0.5f * std::sin(0.7f * x + float(m)) * std::cos(0.9f * y);
                const float v[10] = {x, y, z, 0, 0, 1, float(i) / float(n), float(j) / float(n), 0, 0};
                mesh.vertices.insert(mesh.vertices.end(), v, v + 10);
            }
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
                mesh.indices.insert(mesh.indices.end(), {a, b, d, a, d, c});
                mesh.materials.insert(mesh.materials.end(), {m % 4, m % 4});
            }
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
        mesh->rawVertices = raw.vertices;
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

// The fastest of the repeats: the machine may be shared, and interference only ever adds time.
double Fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

}  // namespace

int main() {
    const char* smokeValue = std::getenv("LR_BENCH_SMOKE");
    const bool smoke = smokeValue && smokeValue[0] == '1';
    const Sizes s = smoke ? Sizes{12, 8, 64, 48, 3} : Sizes{400, 36, 1280, 720, 7};
    const std::vector<RawMesh> model = GenerateModel(s);
    const BareModel bare = MakeBare(model);
    long triangles = 0;
    for (const RawMesh& m : model)
        triangles += long(m.indices.size() / 3);

    RaytraceImplTestPeer renderer;

    // 1. Scene build.
    rtcReleaseScene(BuildBare(bare, true));  // device and task threads start outside the timing
    std::vector<double> ours, same, defaults;
    auto buildOurs = [&] {
        auto scene = std::make_unique<Scene>();
        FillScene(*scene, model);
        const auto t0 = Clock::now();
        scene->Build(&renderer);
        ours.push_back(Seconds(t0, Clock::now()));
    };
    auto buildBare = [&](bool sameSettings) {
        const auto t0 = Clock::now();
        RTCScene scene = BuildBare(bare, sameSettings);
        (sameSettings ? same : defaults).push_back(Seconds(t0, Clock::now()));
        rtcReleaseScene(scene);
    };
    for (int r = 0; r < s.repeats; ++r) {
        // Each side leads in turn, so that neither always finds the machine in the same state.
        if (r % 2 == 0)
            buildOurs();
        buildBare(true);
        buildBare(false);
        if (r % 2 == 1)
            buildOurs();
    }
    const double oursBuild = Fastest(ours), buildSame = Fastest(same), buildDefault = Fastest(defaults);
    std::printf("scene build: %ld triangles in %d meshes: ours %.1f ms; bare embree, same settings %.1f ms "
                "(ratio %.2f), embree defaults %.1f ms (ratio %.2f)\n",
                triangles, s.meshes, oursBuild * 1e3, buildSame * 1e3, oursBuild / buildSame,
                buildDefault * 1e3, oursBuild / buildDefault);

    // 2. Primary rays over the model, one thread, the same rays both ways.
    FillScene(renderer.scene, model);
    renderer.scene.Build(&renderer);
    const float side = 10.0f * std::ceil(std::sqrt(float(s.meshes)));
    Camera camera;
    camera.position = {side * 0.5f, -side * 0.3f, side * 0.6f};
    const Vec3 target{side * 0.5f, side * 0.5f, 0.0f};
    const Vec3 d = target - camera.position;
    camera.direction = d * (1.0f / Length(d));
    camera.up = {0, 0, 1};
    camera.fov = 0.9f;
    CameraParams params;
    renderer.ComputeCameraParams(camera, s.width, s.height, params);

    const int tilesX = s.width / 8, tilesY = s.height / 8;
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
    // is the sum over its blocks, and the fastest repeat counts.
    constexpr size_t kBlock = 16;
    long hitsOurs = 0, hitsBare = 0;
    double rayOurs = 1e30, rayBare = 1e30;
    for (int r = 0; r < s.repeats; ++r) {
        float t[64], hx[64], hy[64], hz[64], u[64], v[64];
        int lanes[64], prims[64];
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        double sumOurs = 0.0, sumBare = 0.0;
        hitsOurs = hitsBare = 0;
        for (size_t first = 0; first < tileCount; first += kBlock) {
            const size_t last = std::min(tileCount, first + kBlock);
            auto runOurs = [&] {
                for (size_t i = first; i < last; ++i) {
                    const float* tile = &dirs[i * 3 * 64];
                    std::fill(lanes, lanes + 64, 0);
                    renderer.IntersectTileFromPoint(camera.position, tile, tile + 64, tile + 128, t, hx, hy,
                                                    hz, u, v, -0.1f, lanes, prims);
                    for (int lane : lanes)
                        hitsOurs += lane >= 0;
                }
            };
            auto runBare = [&] {
                for (size_t i = first; i < last; ++i) {
                    const float* tile = &dirs[i * 3 * 64];
                    for (int lane = 0; lane < 64; ++lane) {
                        RTCRayHit rh;
                        rh.ray.org_x = camera.position.x, rh.ray.org_y = camera.position.y,
                        rh.ray.org_z = camera.position.z;
                        rh.ray.dir_x = tile[lane], rh.ray.dir_y = tile[64 + lane],
                        rh.ray.dir_z = tile[128 + lane];
                        rh.ray.tnear = 0.0f;
                        rh.ray.tfar = INFINITY;
                        rh.ray.time = 0.0f;
                        rh.ray.mask = 0xFFFFFFFFu;
                        rh.ray.flags = 0;
                        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                        rtcIntersect1(renderer.scene.rtcScene, &context, &rh);
                        hitsBare += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
                    }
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
        rayOurs = std::min(rayOurs, sumOurs);
        rayBare = std::min(rayBare, sumBare);
    }
    const double rays = double(tileCount) * 64.0;
    std::printf(
        "primary rays: %.0f rays (%ld hits, bare %ld): ours %.2f Mrays/s, bare rtcIntersect1 %.2f Mrays/s, "
        "ratio %.2f\n",
        rays, hitsOurs, hitsBare, rays / rayOurs * 1e-6, rays / rayBare * 1e-6, rayOurs / rayBare);
    renderer.Release();
    return hitsOurs == hitsBare ? 0 : 1;
}
