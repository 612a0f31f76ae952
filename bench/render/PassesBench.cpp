// Render-pass throughput on a generated city district of about 1.07 M triangles at 1280 x 720,
// each figure a ratio against a reference measured in the same run, like with like:
//   1. pass 1 (primary hits, flat ambient) against bare embree primary rays: the same camera and
//      rays, 8 x 8 tiles in the same order on the same number of pooled threads, each tile one
//      coherent stream (RTCRayHit records or pointer structure-of-arrays) or four 16-ray packets,
//      the fastest of these the reference; the bare side writes every pixel's hit IDs, pass 1
//      shades and writes the frame. Wall and processor time of every side, and a fingerprint of
//      the frame (the same before and after a change of the pass that must not change images);
//   2. the ambient-occlusion pass (pass 3 with the sun off: primary rays and 64 occlusion rays of
//      length 20 per hit) against bare embree tracing exactly those rays (the same hit points,
//      normals and hemisphere directions) with its fastest interfaces: streams of either layout
//      and 16-ray packets (each side's eye and occlusion rays alike), the fastest the reference;
//      the frame's fingerprint as in 1;
//   3. the same pass against embree's own viewer ("--shader ao") on the same scene written as
//      OBJ, and on a district of taller buildings seen from the street, where about half the
//      occlusion rays escape; the same camera (up perpendicular to the view), size and thread count. The viewer runs
//      with a preloaded library that counts its rays and times them from its first to its last
//      ray, and that ends its occlusion rays at 20 as ours end (the viewer's own are unbounded,
//      and longer rays cost more); our pass is timed from its start to its end; both ray counts
//      are printed;
//   4. the pass on 8 workers against 1 worker, with the processor time beside the wall time and
//      the cores the 8 workers got (processor / wall time), and beside it the machine's own
//      speed-up from 1 to 8 workers of the same pools on arithmetic that shares nothing.
// Runs alternate between the sides; each figure gives min / median / max over the runs, and each
// ratio is the median of the per-run ratios with their min and max, the ratio of the two sides'
// fastest runs printed beside it.
// LR_BENCH_SMOKE=1: a tiny district and image, one run, no viewer. Arguments 1 to 4 pick figures;
// LR_BENCH_RUNS sets the runs (7), LR_BENCH_THREADS the threads (8) of figures 1 to 3.
// LR_BENCH_MIXED_MATERIALS=1: the district's triangles alternate between two materials of the same
// colour, so that the image stays the same while shading finds each hit triangle's own word.
// LR_BENCH_MESHES=n: the district's buildings dealt round n meshes (1), as a model of many meshes
// gives them, so that tiles span several meshes; the image stays the same.

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "District.h"
#include "RenderTestSeam.h"
#include "base/WorkerPool.h"
#include "render/HilbertTiles.h"
#include "render/RaytraceImpl.h"
#include "render/TileMath.h"

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor seconds of the whole process (all threads). While a pass runs, only its workers
// run: the caller waits, idle pool threads sleep.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Independent arithmetic split evenly over `parts` items of a pool: what the machine gives that
// many threads when they share nothing. Wall seconds.
double ArithmeticSeconds(WorkerPool* pool, int parts, long steps) {
    std::atomic<long> sink{0};
    const double start = Now();
    WorkerPool::ParallelFor(pool, parts, [&](int part) {
        float x = 1.0f + float(part);
        for (long i = 0; i < steps / parts; ++i)
            x = x * 1.0000001f + 1e-9f;  // a dependent chain: neither vectorised nor folded
        sink += long(x);
    });
    return Now() - start;
}

struct Spread {
    double min, median, max;
};

Spread SpreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void PrintSpread(const char* what, const std::vector<double>& seconds) {
    const Spread s = SpreadOf(seconds);
    std::printf("  %-34s %8.2f / %8.2f / %8.2f ms (min / median / max of %zu)\n", what, s.min * 1e3,
                s.median * 1e3, s.max * 1e3, seconds.size());
}

// A ratio of our side to a reference: the median of the per-run ratios with their min and max, the
// headline; the ratio of the two sides' fastest runs beside it.
void PrintRatio(const char* what, const std::vector<double>& perRun, double ofMinima, const char* aim) {
    const Spread q = SpreadOf(perRun);
    std::printf("  %s: %.2f median of %zu per-run ratios (min %.2f, max %.2f; ratio of the minima %.2f)%s\n",
                what, q.median, perRun.size(), q.min, q.max, ofMinima, aim);
}

struct Setup {
    int width, height;
    Vec3 eye, target;
    Vec3 up;  // perpendicular to the view
    float fovDegrees = 60.0f;
};

Setup MakeSetup(const bench::District& d, int width, int height) {
    Setup s{
        width, height, {-0.42f * d.size, -0.3f * d.size, 70.0f}, {0.05f * d.size, 0.1f * d.size, 0.0f}, {}};
    const Vec3 dir = (s.target - s.eye) * (1.0f / Length(s.target - s.eye));
    const Vec3 z{0, 0, 1};
    const Vec3 up = z - dir * Dot(z, dir);
    s.up = up * (1.0f / Length(up));
    return s;
}

void Prepare(RaytraceImpl& r, const bench::District& d, const Setup& setup, int workers) {
    RenderTestSeam::SetWorkers(r, workers);
    r.SetImageSize(setup.width, setup.height, 0);
    // No sun, no light-emitting meshes: pass 3 traces eye rays and ambient-occlusion rays only.
    Light& sun = RenderTestSeam::SceneOf(r).lights[0];
    sun.colour[0] = sun.colour[1] = sun.colour[2] = 0.0f;
    r.SetUseLEM(false);
    r.SetUseAO(true);
    const bool mixed = std::getenv("LR_BENCH_MIXED_MATERIALS") != nullptr;
    for (int k = 0; k < (mixed ? 2 : 1); ++k)
        Input(r).AppendMaterial(
            MaterialInfo{Vec3{0, 0, 0}, Vec3{0.8f, 0.8f, 0.8f}, Vec3{0, 0, 0}, 1, 0, 0, 0, 1, 0, 1, 0}, false,
            "");
    const char* meshesValue = std::getenv("LR_BENCH_MESHES");
    const int meshes = std::clamp(meshesValue ? std::atoi(meshesValue) : 1, 1, 100000);
    for (bench::Part& m : bench::GroupIntoMeshes(d, meshes, false)) {
        if (mixed)
            for (size_t k = 0; k < m.faces.size(); ++k)
                m.faces[k].material = int32_t(k % 2) * 0x10001;  // one index on both sides
        Input(r).StartMesh();
        Input(r).AppendFaces(int(m.vertices.size()), m.vertices.data(), int(m.faces.size()), m.faces.data());
        Input(r).EndMesh();
    }
    RenderTestSeam::SceneOf(r).Build(&r, &RenderTestSeam::Pool(r));
    std::printf("scene: %zu meshes, %s\n", RenderTestSeam::SceneOf(r).meshes.size(),
                mixed ? "triangles alternating between two materials of one colour" : "one material");
    Camera cam;
    cam.position = setup.eye;
    cam.direction = (setup.target - setup.eye) * (1.0f / Length(setup.target - setup.eye));
    cam.up = setup.up;
    cam.fov = setup.fovDegrees * 3.14159265f / 180.0f;
    RenderTestSeam::Aim(r, cam);
}

// What the bare side traced. Each counter on a cache line of its own, so that the workers'
// closing adds do not contend with each other or with anything else the workers read.
struct BareCount {
    alignas(64) std::atomic<long> primary{0};
    alignas(64) std::atomic<long> hits{0};
    alignas(64) std::atomic<long> occlusion{0};
    alignas(64) std::atomic<long> open{0};
};

// The bare side's tile counter, alone on its cache line: each draw writes it, and nothing the
// workers reread (the tile count, the tile list) may share the line, as with our passes' counter.
struct alignas(64) TileCounter {
    std::atomic<int> next{0};
    char pad[64 - sizeof(std::atomic<int>)];
};

// How the bare side traces the eye rays of a tile: one coherent stream of RTCRayHit records or in
// pointer structure-of-arrays layout, four 16-ray packets (two rows of the tile each), or one ray
// at a time.
enum class EyeRays {
    Stream,
    StreamSoA,
    Packets,
    Single
};

// How the bare side traces a tile's occlusion rays of one hemisphere direction: one coherent
// stream of RTCRay records or in pointer structure-of-arrays layout, or 16-ray packets.
enum class OcclusionRays {
    Stream,
    StreamSoA,
    Packets
};

// Wall and processor seconds of one run.
struct Timing {
    double wall = 0.0, cpu = 0.0;
};

// A tile's rays in embree's pointer structure-of-arrays layout (rtcIntersectNp); the fields that
// do not change from ray to ray are set once.
struct SoAStream {
    alignas(64) float org[3][64], dir[3][64], tnear[64], time[64], tfar[64], ng[3][64], u[64], v[64];
    alignas(64) unsigned mask[64], id[64], flags[64], primID[64], geomID[64], instID[64];
    RTCRayHitNp rh;
    SoAStream() {
        std::fill_n(tnear, 64, 0.0f), std::fill_n(time, 64, 0.0f);
        std::fill_n(mask, 64, ~0u), std::fill_n(id, 64, 0u), std::fill_n(flags, 64, 0u);
        rh.ray = {org[0], org[1], org[2], tnear, dir[0], dir[1], dir[2], time, tfar, mask, id, flags};
        rh.hit.Ng_x = ng[0], rh.hit.Ng_y = ng[1], rh.hit.Ng_z = ng[2];
        rh.hit.u = u, rh.hit.v = v, rh.hit.primID = primID, rh.hit.geomID = geomID;
        rh.hit.instID[0] = instID;
    }
};

// Bare embree over the tiles of the image on the pooled threads, in the order our passes take
// them: the eye rays of each tile traced as `eye` says, their hits written as geometry and
// triangle IDs to ids (two per pixel: what a caller needs at least to shade the image later);
// with ao, then for each hemisphere direction the occlusion rays of the tile's hits (from 0.1
// before the hit, along the direction turned onto the normal, length 20), as `occlusionRays`
// says. The per-ray set-up is what these rays need and no more; the structure-of-arrays stream
// works out the normal's share of the turn once per hit, as a careful caller would.
Timing BareTiles(RaytraceImpl& r, WorkerPool& pool, const std::vector<HilbertTile>& hilbertTiles, bool ao,
                 OcclusionRays occlusionRays, BareCount& count, EyeRays eye = EyeRays::Stream,
                 unsigned* ids = nullptr) {
    const CameraParams p = RenderTestSeam::Frame(r, false).params;
    const int w = RenderTestSeam::Frame(r, false).width, h = RenderTestSeam::Frame(r, false).height;
    const std::vector<HilbertTile>& order = hilbertTiles;
    const int tiles = int(order.size());
    const std::vector<std::shared_ptr<Mesh>>& meshes = RenderTestSeam::SceneOf(r).meshes;
    const std::vector<Vec3>& hemisphere = RenderTestSeam::HemisphereDirections(r);
    RTCScene scene = RenderTestSeam::SceneOf(r).rtcScene;
    TileCounter counter;
    std::atomic<int>& next = counter.next;
    Timing timing;
    const double c0 = CpuSeconds(), t0 = Now();
    // The tile count, the tile list and the scene are copied into each worker's frame.
    pool.Run(pool.Size(), [&, tiles, scene, order = order.data(), p, w, h](int) {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
        alignas(64) RTCRayHit eyeRays[64];
        alignas(64) RTCRayHit16 eyePackets[4];
        alignas(64) RTCRay rays[64];
        alignas(64) RTCRay16 packet;
        SoAStream soa;
        alignas(64) float hit[3][64], normal[3][64], aoDir[3][64], aoFar[64];
        alignas(64) float diagX[64], diagY[64], cross[64];
        alignas(64) int halfTurn[64];
        RTCRayNp aoSoA = {hit[0],   hit[1],   hit[2], soa.tnear, aoDir[0], aoDir[1],
                          aoDir[2], soa.time, aoFar,  soa.mask,  soa.id,   soa.flags};
        int valid[64];
        long primary = 0, hits = 0, occlusion = 0, open = 0;
        for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < tiles;) {
            const int tileX = order[k].x, tileY = order[k].y;
            const int x0 = 8 * tileX, y0 = 8 * tileY;
            const int x1 = std::min(x0 + 8, w), y1 = std::min(y0 + 8, h);
            if (eye == EyeRays::Packets) {
                // Lane row * 8 + column: packet k holds rows 2k and 2k + 1; lanes outside the image
                // are not valid.
                for (int k = 0; k < 4; ++k) {
                    RTCRayHit16& q = eyePackets[k];
                    for (int j = 0; j < 16; ++j) {
                        const int x = x0 + (j & 7), y = y0 + 2 * k + (j >> 3);
                        valid[j] = x < x1 && y < y1 ? -1 : 0;
                        Vec3 d = p.corner + float(x) * p.xStep + float(y) * p.yStep;
                        d = d * (1.0f / Length(d));
                        q.ray.org_x[j] = p.eye.x, q.ray.org_y[j] = p.eye.y, q.ray.org_z[j] = p.eye.z;
                        q.ray.dir_x[j] = d.x, q.ray.dir_y[j] = d.y, q.ray.dir_z[j] = d.z;
                        q.ray.tnear[j] = 0.0f, q.ray.tfar[j] = INFINITY, q.ray.time[j] = 0.0f;
                        q.ray.mask[j] = ~0u, q.ray.id[j] = 0, q.ray.flags[j] = 0;
                        q.hit.geomID[j] = RTC_INVALID_GEOMETRY_ID;
                    }
                    rtcIntersect16(valid, scene, &ctx, &q);
                }
                int m = 0;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        const RTCRayHit16& q = eyePackets[(y - y0) >> 1];
                        const int j = ((y - y0) & 1) * 8 + (x - x0);
                        RTCRayHit& rh = eyeRays[m++];
                        rh.ray.org_x = q.ray.org_x[j], rh.ray.org_y = q.ray.org_y[j],
                        rh.ray.org_z = q.ray.org_z[j];
                        rh.ray.dir_x = q.ray.dir_x[j], rh.ray.dir_y = q.ray.dir_y[j],
                        rh.ray.dir_z = q.ray.dir_z[j];
                        rh.ray.tfar = q.ray.tfar[j];
                        rh.hit.u = q.hit.u[j], rh.hit.v = q.hit.v[j];
                        rh.hit.geomID = q.hit.geomID[j], rh.hit.primID = q.hit.primID[j];
                    }
            } else if (eye == EyeRays::StreamSoA) {
                int m = 0;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        Vec3 d = p.corner + float(x) * p.xStep + float(y) * p.yStep;
                        d = d * (1.0f / Length(d));
                        soa.org[0][m] = p.eye.x, soa.org[1][m] = p.eye.y, soa.org[2][m] = p.eye.z;
                        soa.dir[0][m] = d.x, soa.dir[1][m] = d.y, soa.dir[2][m] = d.z;
                        soa.tfar[m] = INFINITY;
                        soa.geomID[m] = soa.instID[m] = RTC_INVALID_GEOMETRY_ID;
                        ++m;
                    }
                rtcIntersectNp(scene, &ctx, &soa.rh, unsigned(m));
                for (int k = 0; k < m; ++k) {
                    RTCRayHit& rh = eyeRays[k];
                    rh.ray.org_x = soa.org[0][k], rh.ray.org_y = soa.org[1][k], rh.ray.org_z = soa.org[2][k];
                    rh.ray.dir_x = soa.dir[0][k], rh.ray.dir_y = soa.dir[1][k], rh.ray.dir_z = soa.dir[2][k];
                    rh.ray.tfar = soa.tfar[k];
                    rh.hit.u = soa.u[k], rh.hit.v = soa.v[k];
                    rh.hit.geomID = soa.geomID[k], rh.hit.primID = soa.primID[k];
                }
            } else {
                int m = 0;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        Vec3 d = p.corner + float(x) * p.xStep + float(y) * p.yStep;
                        d = d * (1.0f / Length(d));
                        RTCRayHit& rh = eyeRays[m++];
                        rh.ray.org_x = p.eye.x, rh.ray.org_y = p.eye.y, rh.ray.org_z = p.eye.z;
                        rh.ray.dir_x = d.x, rh.ray.dir_y = d.y, rh.ray.dir_z = d.z;
                        rh.ray.tnear = 0.0f, rh.ray.tfar = INFINITY, rh.ray.time = 0.0f;
                        rh.ray.mask = ~0u, rh.ray.id = 0, rh.ray.flags = 0;
                        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                    }
                if (eye == EyeRays::Single)
                    for (int k = 0; k < m; ++k)
                        rtcIntersect1(scene, &ctx, &eyeRays[k]);
                else
                    rtcIntersect1M(scene, &ctx, eyeRays, unsigned(m), sizeof(RTCRayHit));
            }
            const int m = (x1 - x0) * (y1 - y0);
            primary += m;
            if (ids)
                for (int k = 0; k < m; ++k) {
                    unsigned* id =
                        ids + 2 * (size_t(y0 + k / (x1 - x0)) * size_t(w) + size_t(x0 + k % (x1 - x0)));
                    id[0] = eyeRays[k].hit.geomID;
                    id[1] = eyeRays[k].hit.primID;
                }
            if (!ao)
                continue;
            int n = 0;
            for (int k = 0; k < m; ++k) {
                const RTCRayHit& rh = eyeRays[k];
                if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
                    continue;
                const float s = rh.ray.tfar - 0.1f;
                hit[0][n] = rh.ray.org_x + s * rh.ray.dir_x;
                hit[1][n] = rh.ray.org_y + s * rh.ray.dir_y;
                hit[2][n] = rh.ray.org_z + s * rh.ray.dir_z;
                const Mesh& mesh = *meshes[rh.hit.geomID];
                const int* tri = &mesh.indices[3 * size_t(rh.hit.primID)];
                const float u = rh.hit.u, v = rh.hit.v, wgt = 1.0f - u - v;
                const VertexAttribute normals = mesh.Normals();
                Vec3 nn = wgt * normals.Vector(size_t(tri[0])) + u * normals.Vector(size_t(tri[1])) +
                          v * normals.Vector(size_t(tri[2]));
                nn = nn * (1.0f / Length(nn));
                if (nn.x * rh.ray.dir_x + nn.y * rh.ray.dir_y + nn.z * rh.ray.dir_z > 0.0f)
                    nn = nn * -1.0f;  // the side the eye sees
                normal[0][n] = nn.x, normal[1][n] = nn.y, normal[2][n] = nn.z;
                ++n;
            }
            hits += n;
            if (occlusionRays == OcclusionRays::StreamSoA)
                for (int k = 0; k < n; ++k) {
                    const float nx = normal[0][k], ny = normal[1][k], nz = normal[2][k];
                    halfTurn[k] = nz < -0.9999999f ? -1 : 0;
                    const float q = 1.0f / (1.0f + nz);
                    diagX[k] = 1.0f - nx * nx * q, diagY[k] = 1.0f - ny * ny * q, cross[k] = -nx * ny * q;
                }
            for (const Vec3& hd : hemisphere) {
                if (occlusionRays == OcclusionRays::StreamSoA) {
                    // RotateFromZ with the normal's terms taken from above.
                    // No branch, so that the compiler can turn several rays at a time.
                    for (int k = 0; k < n; ++k) {
                        const float nx = normal[0][k], ny = normal[1][k], nz = normal[2][k];
                        const float x = hd.x * diagX[k] + hd.y * cross[k] + hd.z * nx;
                        const float y = hd.x * cross[k] + hd.y * diagY[k] + hd.z * ny;
                        const float z = -hd.x * nx - hd.y * ny + hd.z * nz;
                        aoDir[0][k] = halfTurn[k] ? hd.x : x;
                        aoDir[1][k] = halfTurn[k] ? -hd.y : y;
                        aoDir[2][k] = halfTurn[k] ? -hd.z : z;
                        aoFar[k] = 20.0f;
                    }
                    rtcOccludedNp(scene, &ctx, &aoSoA, unsigned(n));
                    for (int k = 0; k < n; ++k)
                        open += aoFar[k] != -INFINITY;
                } else if (occlusionRays == OcclusionRays::Stream) {
                    for (int k = 0; k < n; ++k) {
                        const Vec3 d = RotateFromZ(hd, Vec3{normal[0][k], normal[1][k], normal[2][k]});
                        RTCRay& ray = rays[k];
                        ray.org_x = hit[0][k], ray.org_y = hit[1][k], ray.org_z = hit[2][k];
                        ray.dir_x = d.x, ray.dir_y = d.y, ray.dir_z = d.z;
                        ray.tnear = 0.0f, ray.tfar = 20.0f, ray.time = 0.0f;
                        ray.mask = ~0u, ray.id = unsigned(k), ray.flags = 0;
                    }
                    rtcOccluded1M(scene, &ctx, rays, unsigned(n), sizeof(RTCRay));
                    for (int k = 0; k < n; ++k)
                        open += rays[k].tfar != -INFINITY;
                } else {
                    for (int first = 0; first < n; first += 16) {
                        for (int j = 0; j < 16; ++j) {
                            const int k = first + j;
                            valid[j] = k < n ? -1 : 0;
                            if (k >= n)
                                continue;
                            const Vec3 d = RotateFromZ(hd, Vec3{normal[0][k], normal[1][k], normal[2][k]});
                            packet.org_x[j] = hit[0][k], packet.org_y[j] = hit[1][k],
                            packet.org_z[j] = hit[2][k];
                            packet.dir_x[j] = d.x, packet.dir_y[j] = d.y, packet.dir_z[j] = d.z;
                            packet.tnear[j] = 0.0f, packet.tfar[j] = 20.0f, packet.time[j] = 0.0f;
                            packet.mask[j] = ~0u, packet.id[j] = unsigned(k), packet.flags[j] = 0;
                        }
                        rtcOccluded16(valid, scene, &ctx, &packet);
                        for (int j = 0; j < 16 && first + j < n; ++j)
                            open += packet.tfar[j] != -INFINITY;
                    }
                }
                occlusion += n;
            }
        }
        count.primary += primary;
        count.hits += hits;
        count.occlusion += occlusion;
        count.open += open;
    });
    timing.wall = Now() - t0;
    timing.cpu = CpuSeconds() - c0;
    return timing;
}

Timing TimePass(RaytraceImpl& r, PassKind kind) {
    const double c0 = CpuSeconds(), t0 = Now();
    RenderTestSeam::RunPass(r, kind);
    return {Now() - t0, CpuSeconds() - c0};
}

// A fingerprint of the frame's bits (FNV-1a over the pixels), so that runs before and after a
// change of the pass can be seen to give the same image.
uint64_t FrameHash(const FrameContext& f) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < f.height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(f.pixels) + size_t(y) * size_t(f.rowBytes);
        for (size_t i = 0; i < size_t(f.width) * 3 * sizeof(float); ++i)
            h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

// One run of embree's viewer with the ray counter preloaded: its seconds from the first to the
// last ray and its ray counts, or false when it cannot run.
bool RunViewer(const std::string& obj, const Setup& s, int threads, double& seconds, long& intersect,
               long& occluded) {
    const std::string out = obj + ".count";
    char cmd[2048];
    std::snprintf(cmd, sizeof cmd,
                  "LD_PRELOAD='%s' LR_RAY_COUNTER_OUT='%s' LR_RAY_COUNTER_OCCLUSION_FAR=20 viewer -i '%s' "
                  "--size %d %d --vp %g %g %g --vi %g %g %g "
                  "--vu %g %g %g --fov %g --shader ao --threads %d -o '%s.ppm' >/dev/null 2>&1",
                  LR_RAY_COUNTER, out.c_str(), obj.c_str(), s.width, s.height, s.eye.x, s.eye.y, s.eye.z,
                  s.target.x, s.target.y, s.target.z, s.up.x, s.up.y, s.up.z, s.fovDegrees, threads,
                  obj.c_str());
    std::remove(out.c_str());
    if (std::system(cmd) != 0)
        return false;
    std::ifstream in(out);
    long long first = 0, last = 0;
    if (!(in >> intersect >> occluded >> first >> last) || last <= first)
        return false;
    seconds = double(last - first) * 1e-9;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool smoke = std::getenv("LR_BENCH_SMOKE") != nullptr;
    // Arguments 1 to 4 pick figures (all when none is named); others, like the options that
    // scripts/bench passes to every bench, are ignored.
    bool only[5] = {};
    bool any = false;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] >= '1' && argv[i][0] <= '4' && argv[i][1] == 0)
            any = only[argv[i][0] - '0'] = true;
    auto wanted = [&](int figure) { return !any || only[figure]; };
    const char* runsValue = std::getenv("LR_BENCH_RUNS");
    const int runs = smoke ? 1 : std::clamp(runsValue ? std::atoi(runsValue) : 7, 1, 1000);
    const char* threadsValue = std::getenv("LR_BENCH_THREADS");
    const int threads = std::clamp(threadsValue ? std::atoi(threadsValue) : 8, 1, 32);
    const bench::District district = smoke ? bench::MakeDistrict(3, 2, 2, 8) : bench::MakeDistrict();
    const Setup setup = MakeSetup(district, smoke ? 64 : 1280, smoke ? 36 : 720);
    std::printf(
        "district: %zu triangles, image %d x %d, %d threads; the machine is shared with other builds: "
        "figures are noisy, the minimum counts\n",
        district.TriangleCount(), setup.width, setup.height, threads);

    RaytraceImpl r;
    Prepare(r, district, setup, threads);
    WorkerPool pool(threads);
    // The bare side takes the tiles in our passes' order, from a list made once.
    const std::vector<HilbertTile> tileOrder =
        HilbertTilesOnGrid((setup.width + 7) / 8, (setup.height + 7) / 8);

    // 1. Pass 1 against bare primary rays.
    if (wanted(1)) {
        const int w = setup.width, h = setup.height;
        std::vector<unsigned> ids(2 * size_t(w) * size_t(h));
        constexpr int kSides = 5;  // ours, bare streams, bare packets, bare single rays, bare SoA streams
        const char* names[kSides] = {"pass 1", "bare rtcIntersect1M per tile", "bare rtcIntersectNp per tile",
                                     "bare rtcIntersect16 x 4 per tile", "bare rtcIntersect1 per ray"};
        const EyeRays modes[kSides] = {EyeRays::Stream, EyeRays::Stream, EyeRays::StreamSoA, EyeRays::Packets,
                                       EyeRays::Single};
        auto fastestBare = [](const double* x) { return std::min({x[1], x[2], x[3]}); };
        BareCount counts[kSides];
        auto run = [&](int side) {
            return side == 0 ? TimePass(r, PassFlatAmbient)
                             : BareTiles(r, pool, tileOrder, false, OcclusionRays::Stream, counts[side],
                                         modes[side], ids.data());
        };
        for (int side = 0; side < kSides; ++side)
            run(side);  // first touch
        const uint64_t frame = FrameHash(RenderTestSeam::Frame(r, false));
        for (BareCount& c : counts)
            c.primary = 0;
        std::vector<double> wall[kSides], cpu[kSides], wallRatio, cpuRatio, singleRatio;
        for (int i = 0; i < runs; ++i) {
            // Each side leads in turn, so that none always finds the caches in the same state.
            Timing t[kSides];
            for (int k = 0; k < kSides; ++k) {
                const int side = (k + i) % kSides;
                t[side] = run(side);
            }
            for (int side = 0; side < kSides; ++side) {
                wall[side].push_back(t[side].wall);
                cpu[side].push_back(t[side].cpu);
            }
            const double w[kSides] = {t[0].wall, t[1].wall, t[2].wall, t[3].wall, t[4].wall};
            const double c[kSides] = {t[0].cpu, t[1].cpu, t[2].cpu, t[3].cpu, t[4].cpu};
            wallRatio.push_back(w[0] / fastestBare(w));
            cpuRatio.push_back(c[0] / fastestBare(c));
            singleRatio.push_back(w[0] / w[4]);
        }
        long hits = 0;
        for (size_t k = 0; k < ids.size(); k += 2)
            hits += ids[k] != RTC_INVALID_GEOMETRY_ID;
        std::printf(
            "1. pass 1 against bare embree primary rays: %ld rays per run each side, %ld hits (bare), frame "
            "fingerprint %016llx.\n"
            "   Bare: ray set-up from the same camera basis, the trace, and the geometry and triangle IDs "
            "of\n"
            "   every pixel written to an image. Pass 1 also finds each hit's material (and its shading\n"
            "   normal and side where the triangle's two sides differ), shades it (flat ambient), looks\n"
            "   up the background for misses and writes the frame.\n",
            counts[1].primary.load() / runs, hits, static_cast<unsigned long long>(frame));
        for (int side = 0; side < kSides; ++side)
            PrintSpread(names[side], wall[side]);
        std::printf("   processor time (all threads):\n");
        for (int side = 0; side < kSides; ++side)
            PrintSpread(names[side], cpu[side]);
        double wallMin[kSides], cpuMin[kSides];
        for (int side = 0; side < kSides; ++side)
            wallMin[side] = SpreadOf(wall[side]).min, cpuMin[side] = SpreadOf(cpu[side]).min;
        const double best = fastestBare(wallMin), bestCpu = fastestBare(cpuMin);
        PrintRatio("wall time / the fastest bare interface (streams of either layout or packets)", wallRatio,
                   wallMin[0] / best, "");
        // Processor time is the headline: on a shared host, wall time also counts the waits for a
        // core.
        PrintRatio("processor time / the same", cpuRatio, cpuMin[0] / bestCpu, " (aim <= 1.15)");
        PrintRatio("wall time / bare single rays", singleRatio, wallMin[0] / wallMin[4], "");
    }

    // 2. The ambient-occlusion pass against bare embree on the same rays.
    std::vector<double> oursAO;
    if (wanted(2) || wanted(3)) {
        BareCount warm;
        BareTiles(r, pool, tileOrder, true, OcclusionRays::Stream, warm);
        TimePass(r, PassFullShading);
        const uint64_t frame = FrameHash(RenderTestSeam::Frame(r, false));
        std::vector<double> bareStream, bareSoA, barePackets, ratio;
        BareCount count;
        for (int i = 0; i < runs; ++i) {
            // Each side leads in turn.
            double t[4];
            for (int k = 0; k < 4; ++k) {
                const int side = (k + i) % 4;
                t[side] = side == 0   ? TimePass(r, PassFullShading).wall
                          : side == 1 ? BareTiles(r, pool, tileOrder, true, OcclusionRays::Stream, count).wall
                          : side == 2 ? BareTiles(r, pool, tileOrder, true, OcclusionRays::StreamSoA, count,
                                                  EyeRays::StreamSoA)
                                            .wall
                                      : BareTiles(r, pool, tileOrder, true, OcclusionRays::Packets, count,
                                                  EyeRays::Packets)
                                            .wall;
            }
            oursAO.push_back(t[0]);
            bareStream.push_back(t[1]);
            bareSoA.push_back(t[2]);
            barePackets.push_back(t[3]);
            ratio.push_back(t[0] / std::min({t[1], t[2], t[3]}));
        }
        const long n = 3 * long(runs);
        std::printf(
            "2. ambient-occlusion pass against bare embree on the same rays: %ld eye rays, %ld hits, "
            "%ld occlusion rays (%.1f%% open) per run; ours traces the same %ld eye rays and 64 x %ld "
            "occlusion rays\n",
            count.primary.load() / n, count.hits.load() / n, count.occlusion.load() / n,
            100.0 * double(count.open.load()) / std::max(1.0, double(count.occlusion.load())),
            count.primary.load() / n, count.hits.load() / n);
        PrintSpread("ambient-occlusion pass", oursAO);
        PrintSpread("bare rtcIntersect1M/Occluded1M", bareStream);
        PrintSpread("bare rtcIntersectNp/OccludedNp", bareSoA);
        PrintSpread("bare rtcIntersect16/Occluded16", barePackets);
        const double best =
            std::min({SpreadOf(bareStream).min, SpreadOf(bareSoA).min, SpreadOf(barePackets).min});
        PrintRatio("ratio to the fastest bare interface", ratio, SpreadOf(oursAO).min / best,
                   " (aim <= 1.1)");
        std::printf("  frame fingerprint %016llx\n", static_cast<unsigned long long>(frame));
    }

    // 3. Against embree's viewer, on the district and on a district of taller buildings seen from
    // the street, where about half the occlusion rays escape.
    if (!smoke && wanted(3)) {
        namespace fs = std::filesystem;
        const fs::path dir = fs::temp_directory_path() / ("lr_bench_passes_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const bench::District tall = bench::MakeTallDistrict();
        RaytraceImpl tallRenderer;
        Setup tallSetup = MakeSetup(tall, setup.width, setup.height);
        tallSetup.eye.z = 27.0f;  // at a street crossing, below most roofs
        {
            const Vec3 dir =
                (tallSetup.target - tallSetup.eye) * (1.0f / Length(tallSetup.target - tallSetup.eye));
            const Vec3 up = Vec3{0, 0, 1} - dir * dir.z;
            tallSetup.up = up * (1.0f / Length(up));
        }
        Prepare(tallRenderer, tall, tallSetup, threads);
        struct Scene {
            const char* name;
            const bench::District& district;
            RaytraceImpl& renderer;
            const Setup& setup;
        };
        const Scene scenes[] = {{"district", district, r, setup},
                                {"tall district from the street", tall, tallRenderer, tallSetup}};
        for (const Scene& sc : scenes) {
            const std::string obj = (dir / "scene.obj").string();
            // The share of our occlusion rays that escape, counted on the same rays by the bare side.
            BareCount count;
            const std::vector<HilbertTile> order =
                HilbertTilesOnGrid((sc.setup.width + 7) / 8, (sc.setup.height + 7) / 8);
            BareTiles(sc.renderer, pool, order, true, OcclusionRays::Stream, count);
            TimePass(sc.renderer, PassFullShading);  // first touch
            std::vector<double> viewer, ours, ratio;
            long intersect = 0, occluded = 0;
            bool ran = bench::WriteObj(sc.district, obj);
            for (int i = 0; ran && i < runs; ++i) {
                // Each side leads in turn.
                double seconds = 0.0, own = 0.0;
                for (int k = 0; k < 2; ++k)
                    if ((k + i) % 2 == 0)
                        ran = ran && RunViewer(obj, sc.setup, threads, seconds, intersect, occluded);
                    else
                        own = TimePass(sc.renderer, PassFullShading).wall;
                viewer.push_back(seconds);
                ours.push_back(own);
                ratio.push_back(seconds / own);
            }
            if (!ran) {
                std::printf("3. embree viewer: cannot run here (embree-tools), no figure\n");
                break;
            }
            std::printf(
                "3. ambient-occlusion frame against embree's viewer --shader ao on the %s (%zu triangles), "
                "first to last ray: viewer %ld eye rays and %ld occlusion rays per frame; ours %ld eye rays "
                "and %ld occlusion rays per frame, %.1f%% of them escaping\n",
                sc.name, sc.district.TriangleCount(), intersect, occluded, count.primary.load(),
                count.occlusion.load(),
                100.0 * double(count.open.load()) / std::max(1.0, double(count.occlusion.load())));
            PrintSpread("ours", ours);
            PrintSpread("viewer", viewer);
            PrintRatio("our frame rate / the viewer's", ratio, SpreadOf(viewer).min / SpreadOf(ours).min,
                       " (aim >= 2)");
        }
        tallRenderer.Release();
        fs::remove_all(dir);
    }

    // 4. Scaling of the pass from 1 to 8 workers, on a quarter of the image.
    if (wanted(4)) {
        RaytraceImpl one, eight;
        Setup quarter = setup;
        quarter.width = std::max(16, setup.width / 4);
        quarter.height = std::max(16, setup.height / 4);
        Prepare(one, district, quarter, 1);
        Prepare(eight, district, quarter, 8);
        TimePass(one, PassFullShading);  // first touch of the contexts
        TimePass(eight, PassFullShading);
        // The machine's own ceiling, in the same runs and on the same pools: arithmetic of about the
        // one-worker pass's length, on 1 worker and split over 8.
        const long steps = smoke ? 100000 : 40000000;
        std::vector<double> seconds[2], cpu[2], speedUp, cores, arithmetic[2], ceiling;
        for (int i = 0; i < runs; ++i) {
            for (int k = 0; k < 2; ++k) {
                RaytraceImpl& x = (k == 0) == (i % 2 == 0) ? one : eight;
                const int slot = &x == &one ? 0 : 1;
                const Timing t = TimePass(x, PassFullShading);
                seconds[slot].push_back(t.wall);
                cpu[slot].push_back(t.cpu);
                arithmetic[slot].push_back(
                    ArithmeticSeconds(&RenderTestSeam::Pool(x), slot == 0 ? 1 : 8, steps));
            }
            speedUp.push_back(seconds[0].back() / seconds[1].back());
            cores.push_back(cpu[1].back() / seconds[1].back());
            ceiling.push_back(arithmetic[0].back() / arithmetic[1].back());
        }
        std::printf("4. ambient-occlusion pass at %d x %d, 1 worker against 8:\n", quarter.width,
                    quarter.height);
        PrintSpread("1 worker, wall", seconds[0]);
        PrintSpread("8 workers, wall", seconds[1]);
        PrintSpread("1 worker, processor", cpu[0]);
        PrintSpread("8 workers, processor", cpu[1]);
        const Spread k = SpreadOf(cores);
        PrintRatio("wall-time speed-up 1 -> 8 workers", speedUp,
                   SpreadOf(seconds[0]).min / SpreadOf(seconds[1]).min, " (aim >= 7; needs 8 idle cores)");
        std::printf(
            "  processor time 8 workers / 1 worker %.2f of the minima (1.0: the extra workers cost nothing)\n"
            "  cores the 8 workers got on average (processor / wall time): median %.2f (min %.2f, max %.2f; "
            "below 8: the machine was busy, the speed-up says so)\n",
            SpreadOf(cpu[1]).min / SpreadOf(cpu[0]).min, k.median, k.min, k.max);
        PrintRatio("the machine's own speed-up on the same pools, arithmetic sharing nothing", ceiling,
                   SpreadOf(arithmetic[0]).min / SpreadOf(arithmetic[1]).min, "");
        std::vector<double> share;
        for (size_t i = 0; i < speedUp.size(); ++i)
            share.push_back(speedUp[i] / ceiling[i]);
        PrintRatio("the pass's speed-up over the machine's", share,
                   (SpreadOf(seconds[0]).min / SpreadOf(seconds[1]).min) /
                       (SpreadOf(arithmetic[0]).min / SpreadOf(arithmetic[1]).min),
                   "");
        one.Release();
        eight.Release();
    }
    r.Release();
    return 0;
}
