// Render-pass throughput, each figure a ratio against a reference measured in the same run:
//   1. pass 1 (primary hits, flat ambient) against bare embree primary rays, same scene and camera;
//   2. ambient-occlusion rays per second of pass 3 against embree's own viewer ("--shader ao",
//      64 occlusion rays per pixel) on the same scene written as OBJ, same camera and size;
//   3. pass 3 on 8 worker threads against 1.
// LR_BENCH_SMOKE=1: a tiny scene and image, no viewer run.

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "RaytraceImplTestPeer.h"

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor seconds of the whole process (all threads).
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

template <class F>
double BestOf(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t0 = Now();
        f();
        best = std::min(best, Now() - t0);
    }
    return best;
}

struct GeneratedScene {
    std::vector<ModelVertex> vertices;
    std::vector<ModelFace> faces;
};

// Rolling terrain of n x n quads with blocks standing on it: the blocks give the occlusion rays
// something to hit within their length.
GeneratedScene MakeScene(int n, int blocks) {
    GeneratedScene s;
    const float size = 200.0f, step = size / float(n);
    auto height = [](float x, float y) {
        return 4.0f * std::sin(x * 0.07f) * std::cos(y * 0.05f) + 2.0f * std::sin(x * 0.31f + y * 0.17f);
    };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float x = -size / 2 + i * step, y = -size / 2 + j * step;
            s.vertices.push_back({{x, y, height(x, y)}, {0, 0, 1}, {0, 0}, {0, 0}});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            s.faces.push_back({{a, b, c}, 0});
            s.faces.push_back({{a, c, d}, 0});
        }
    uint32_t seed = 12345;
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    for (int k = 0; k < blocks; ++k) {
        const float cx = (rnd() - 0.5f) * size * 0.9f, cy = (rnd() - 0.5f) * size * 0.9f;
        const float hx = 1 + 4 * rnd(), hy = 1 + 4 * rnd(), h = 3 + 12 * rnd(), z0 = height(cx, cy) - 1;
        const int base = int(s.vertices.size());
        for (int v = 0; v < 8; ++v)
            s.vertices.push_back(
                {{cx + ((v & 1) ? hx : -hx), cy + ((v & 2) ? hy : -hy), (v & 4) ? z0 + h : z0},
                 {0, 0, 1},
                 {0, 0},
                 {0, 0}});
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                 {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto& q : quads) {
            s.faces.push_back({{base + q[0], base + q[1], base + q[2]}, 0});
            s.faces.push_back({{base + q[0], base + q[2], base + q[3]}, 0});
        }
    }
    return s;
}

void WriteObj(const GeneratedScene& s, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return;
    for (const ModelVertex& v : s.vertices)
        std::fprintf(f, "v %.6f %.6f %.6f\n", v.position[0], v.position[1], v.position[2]);
    for (const ModelFace& face : s.faces)
        std::fprintf(f, "f %d %d %d\n", face.indices[0] + 1, face.indices[1] + 1, face.indices[2] + 1);
    std::fclose(f);
}

struct Setup {
    int width, height;
    Vec3 eye{-95, -95, 30}, target{0, 0, 0}, up{0, 0, 1};
    float fovDegrees = 60.0f;
};

void Prepare(RaytraceImplTestPeer& r, const GeneratedScene& s, const Setup& setup) {
    r.SetImageSize(setup.width, setup.height, 0);
    r.scene.lights[0].colour[0] = r.scene.lights[0].colour[1] = r.scene.lights[0].colour[2] = 0.0f;
    r.AppendMaterial(
        MaterialInfo{Vec3{0, 0, 0}, Vec3{0.8f, 0.8f, 0.8f}, Vec3{0, 0, 0}, 1, 0, 0, 0, 1, 0, 1, 0}, false,
        "");
    r.StartMesh();
    r.AppendFaces(int(s.vertices.size()), s.vertices.data(), int(s.faces.size()), s.faces.data());
    r.EndMesh();
    r.scene.Build(&r);
    Camera cam;
    cam.position = setup.eye;
    const Vec3 d = setup.target - setup.eye;
    cam.direction = d * (1.0f / Length(d));
    cam.up = setup.up;
    cam.fov = setup.fovDegrees * 3.14159265f / 180.0f;
    r.currentCamera = cam;
    r.ComputeCameraParams(cam, setup.width, setup.height, r.baseFrame.params);
    r.scene.dirty = true;
    r.scene.Update(cam.direction);
    r.currentSettings.lightFactors = r.lightFactors;
}

// Primary rays straight through embree: 8 x 8 tiles from an atomic counter, one coherent ray each.
double BareEmbreePrimary(RaytraceImplTestPeer& r, int threads, std::vector<float>& t) {
    const CameraParams p = r.baseFrame.params;
    const int w = r.baseFrame.width, h = r.baseFrame.height, tx = (w + 7) / 8, tiles = tx * ((h + 7) / 8);
    t.assign(size_t(w) * h, 0.0f);
    std::atomic<int> next{0};
    auto work = [&] {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
        for (int tile; (tile = next.fetch_add(1)) < tiles;) {
            const int x0 = 8 * (tile % tx), y0 = 8 * (tile / tx);
            for (int y = y0; y < std::min(y0 + 8, h); ++y)
                for (int x = x0; x < std::min(x0 + 8, w); ++x) {
                    Vec3 d = p.corner + float(x) * p.xStep + float(y) * p.yStep;
                    d = d * (1.0f / Length(d));
                    RTCRayHit rh{};
                    rh.ray.org_x = p.eye.x, rh.ray.org_y = p.eye.y, rh.ray.org_z = p.eye.z;
                    rh.ray.dir_x = d.x, rh.ray.dir_y = d.y, rh.ray.dir_z = d.z;
                    rh.ray.tfar = INFINITY;
                    rh.ray.mask = ~0u;
                    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                    rtcIntersect1(r.scene.rtcScene, &ctx, &rh);
                    t[size_t(y) * w + x] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1.0f : rh.ray.tfar;
                }
        }
    };
    const double t0 = Now();
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back(work);
    work();
    for (auto& th : pool)
        th.join();
    return Now() - t0;
}

double TimePass(RaytraceImplTestPeer& r, PassKind kind, int runs) {
    return BestOf(runs, [&] { r.RunPass(kind, &r.baseFrame); });
}

// Seconds of one run of embree's viewer, or a negative value when it cannot run.
double TimeViewer(const std::string& obj, const Setup& s, const char* shader, int threads, int runs) {
    char cmd[1024];
    std::snprintf(
        cmd, sizeof cmd,
        "viewer -i '%s' --size %d %d --vp %g %g %g --vi %g %g %g --vu %g %g %g --fov %g --shader %s "
        "--threads %d -o '%s.ppm' >/dev/null 2>&1",
        obj.c_str(), s.width, s.height, s.eye.x, s.eye.y, s.eye.z, s.target.x, s.target.y, s.target.z, s.up.x,
        s.up.y, s.up.z, s.fovDegrees, shader, threads, obj.c_str());
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t0 = Now();
        if (std::system(cmd) != 0)
            return -1.0;
        best = std::min(best, Now() - t0);
    }
    return best;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool smoke = std::getenv("LR_BENCH_SMOKE") != nullptr;
    const int grid = smoke ? 40 : 708;  // 2 * 708^2 = 1,002,528 terrain triangles
    const int blocks = smoke ? 10 : 400;
    const int runs = smoke ? 1 : 3;
    Setup setup{smoke ? 64 : 1280, smoke ? 36 : 720};
    const GeneratedScene scene = MakeScene(grid, blocks);
    std::printf("scene: %zu triangles, image %d x %d\n", scene.faces.size(), setup.width, setup.height);

    RaytraceImplTestPeer r;
    Prepare(r, scene, setup);
    const int threads = r.workerCount;

    // 1. Pass 1 against bare primary rays.
    std::vector<float> t;
    BareEmbreePrimary(r, threads, t);  // warm-up
    const double bare = BestOf(runs, [&] { BareEmbreePrimary(r, threads, t); });
    const double pass1 = TimePass(r, PassFlatAmbient, runs);
    std::printf("pass 1: %.2f ms, bare embree primary rays: %.2f ms, ratio %.2f (aim <= 1.5) on %d threads\n",
                pass1 * 1e3, bare * 1e3, pass1 / bare, threads);

    // 2. Ambient-occlusion rays: pass 3 minus pass 1 is the occlusion work of 64 rays per hit pixel.
    const size_t hits = size_t(std::count_if(t.begin(), t.end(), [](float v) { return v >= 0.0f; }));
    r.useAO = true;
    const double pass3 = TimePass(r, PassFullShading, runs);
    // A difference lost in timing noise (tiny smoke images) gives no figure.
    const double ourAO = pass3 > pass1 ? double(hits) * 64.0 / (pass3 - pass1) : 0.0;
    std::printf("pass 3: %.2f ms, %zu hit pixels: %.1f M occlusion rays/s\n", pass3 * 1e3, hits,
                ourAO * 1e-6);
    if (!smoke) {
        namespace fs = std::filesystem;
        const fs::path dir = fs::temp_directory_path() / ("lr_bench_passes_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string obj = (dir / "scene.obj").string();
        WriteObj(scene, obj);
        // The viewer's frame time is its run with occlusion minus its run with primary hits only.
        const double viewerAO = TimeViewer(obj, setup, "ao", threads, runs);
        const double viewerPrimary = TimeViewer(obj, setup, "primID", threads, runs);
        if (viewerAO < 0 || viewerPrimary < 0 || viewerAO <= viewerPrimary) {
            std::printf("embree viewer: not available here, no occlusion reference\n");
        } else {
            const double theirAO = double(hits) * 64.0 / std::max(1e-9, viewerAO - viewerPrimary);
            std::printf("embree viewer --shader ao: %.2f s, primID: %.2f s: %.1f M occlusion rays/s; ours / "
                        "theirs %.2f "
                        "(aim > 1)\n",
                        viewerAO, viewerPrimary, theirAO * 1e-6, ourAO / theirAO);
        }
        fs::remove_all(dir);
    }

    // 3. Scaling of pass 3 from 1 to 8 workers, on a quarter of the image.
    RaytraceImplTestPeer small;
    Setup quarter = setup;
    quarter.width = std::max(16, setup.width / 4);
    quarter.height = std::max(16, setup.height / 4);
    Prepare(small, scene, quarter);
    small.useAO = true;
    double seconds[2], cpu[2];
    const int counts[2] = {1, 8};
    for (int k = 0; k < 2; ++k) {
        small.workerCount = counts[k];
        small.AllocateRenderingContexts();
        small.RunPass(PassFullShading, &small.baseFrame);  // first touch of the contexts
        const double c0 = CpuSeconds();
        seconds[k] = TimePass(small, PassFullShading, runs);
        cpu[k] = (CpuSeconds() - c0) / runs;
    }
    // On a shared machine the wall-clock speed-up shows the cores we were given; the processor
    // time per pass shows what the extra workers cost (1.0: no overhead at all).
    std::printf(
        "pass 3 at %d x %d: 1 worker %.2f ms, 8 workers %.2f ms, speed-up %.2f (aim >= 6); processor time "
        "8 workers / 1 worker %.2f\n",
        quarter.width, quarter.height, seconds[0] * 1e3, seconds[1] * 1e3, seconds[0] / seconds[1],
        cpu[1] / cpu[0]);
    r.Release();
    small.Release();
    return 0;
}
