// The texel lighting of one atlas against bare embree queries of the same rays, in the same run:
// a generated city of about a million triangles, atlas 0, 64 occlusion rays per texel and one
// omni light's shadow rays. The reference traces exactly those rays (built the same way, from the
// same texels, in the same stream calls, on the same number of workers over the same tiles) and
// does nothing with the answers but count them. Runs alternate between the two.
// LR_BENCH_SMOKE=1: a city of a few thousand triangles, one run each.

#include "BenchScene.h"
#include "lm/WorkerPool.h"

#include <atomic>
#include <thread>

namespace {

using namespace lm;
using namespace lm::bench;

struct Reference {
    uint64_t rays = 0;
    uint64_t occluded = 0;
};

// Bare queries: per tile, the occlusion rays of every covered texel, 64 stream calls, then the
// light's shadow rays in one stream call.
Reference TraceReference(Lighting& lighting, RTCScene scene, const Vector3f& lightPosition,
                         WorkerPool& pool) {
    const int size = lightMapAtlasSize, tiles = size / Lighting::kTileSize;
    std::atomic<int64_t> counter{-1};
    struct alignas(64) Counts {
        uint64_t rays = 0, occluded = 0;
    };
    std::vector<Counts> counts(pool.Size());
    const auto& dirs = lighting.HemisphereDirections();
    const auto& far = lighting.OcclusionDistances();
    pool.Run([&](int worker) {
        std::vector<RTCRay> rays;
        std::vector<int> active;
        std::vector<Matrix3f> frames(1024);
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (;;) {
            const int64_t c = ++counter;
            if (c >= int64_t(tiles) * tiles)
                break;
            const int x0 = int(c % tiles) * 32, y0 = int(c / tiles) * 32;
            active.clear();
            for (int j = 0; j < 32; ++j)
                for (int i = 0; i < 32; ++i)
                    if (lighting.MaterialIds()[(x0 + i) + size_t(y0 + j) * size] >= 0)
                        active.push_back((x0 + i) + (y0 + j) * size);
            if (active.empty())
                continue;
            const auto P = [&](int t) { return Vector3f::Map(lighting.Positions() + 3 * size_t(t)); };
            const auto N = [&](int t) { return Vector3f::Map(lighting.Normals() + 3 * size_t(t)); };
            for (size_t i = 0; i < active.size(); ++i)
                frames[i] = Lighting::HemisphereFrame(N(active[i]));
            rays.resize(active.size());
            for (int k = 0; k < 64; ++k) {
                for (size_t i = 0; i < active.size(); ++i) {
                    const Vector3f o = P(active[i]), d = frames[i] * dirs[k];
                    rays[i] = RTCRay{o.x(), o.y(), o.z(), 0.5f, d.x(), d.y(), d.z(), 0, far[k], ~0u, 0, 0};
                }
                rtcOccluded1M(scene, &context, rays.data(), unsigned(rays.size()), sizeof(RTCRay));
                counts[worker].rays += rays.size();
                for (const auto& r : rays)
                    counts[worker].occluded += r.tfar < 0;
            }
            size_t n = 0;
            for (int t : active) {
                const Vector3f L = lightPosition - P(t);
                if (!(N(t).dot(L) > 0))
                    continue;
                const float d = L.norm();
                const Vector3f l = L / d, o = P(t);
                rays[n++] = RTCRay{o.x(), o.y(), o.z(), 0.5f, l.x(), l.y(), l.z(), 0, d - 0.5f, ~0u, 0, 0};
            }
            rtcOccluded1M(scene, &context, rays.data(), unsigned(n), sizeof(RTCRay));
            counts[worker].rays += n;
        }
    });
    Reference r;
    for (const auto& c : counts) {
        r.rays += c.rays;
        r.occluded += c.occluded;
    }
    return r;
}

}  // namespace

int main() {
    const bool smoke = Smoke();
    const int triangles = smoke ? 3000 : 1000000;
    const float texelSize = smoke ? 2 : 4;
    const int runs = smoke ? 1 : 5;
    const int workers = std::min(8, int(std::max(1u, std::thread::hardware_concurrency())));

    RTCDevice device = rtcNewDevice(nullptr);
    auto scene = City(triangles);
    LmGen gen;
    Prepare(gen, scene, texelSize);
    Lighting lighting;
    lighting.SetWorkerCount(workers);
    FeedLighting(lighting, gen, device);
    lighting.Start();  // builds the ray scene; not timed
    const auto omni = boost::dynamic_pointer_cast<qvn::OmniLight>(scene->lights[0]);
    WorkerPool pool(workers);

    std::vector<double> ours, bare;
    RayCounts counts;
    Reference reference;
    for (int r = 0; r < runs; ++r) {
        double t0 = Now();
        lighting.Start();
        ours.push_back(Now() - t0);
        counts = lighting.Counts();
        t0 = Now();
        reference = TraceReference(lighting, lighting.Scene().Handle(), omni->position, pool);
        bare.push_back(Now() - t0);
    }
    const Stats a = Summarise(ours), b = Summarise(bare);
    std::printf("texel lighting of atlas 0: %d triangles, %zu atlases, %zu covered texels, %d workers\n",
                int(lighting.Scene().TriangleCount()), gen.lightMaps.size(), CoveredTexels(lighting),
                workers);
    std::printf("  lighting:   %llu occlusion + %llu intersection queries; s min %.3f median %.3f max %.3f\n",
                (unsigned long long)counts.occlusion, (unsigned long long)counts.intersection, a.min,
                a.median, a.max);
    std::printf("  bare embree: %llu occlusion queries (%llu occluded); s min %.3f median %.3f max %.3f\n",
                (unsigned long long)reference.rays, (unsigned long long)reference.occluded, b.min, b.median,
                b.max);
    std::printf("  ratio lighting / bare embree: median %.3f, min %.3f (aim: at most 1.1)\n",
                a.median / b.median, a.min / b.min);
    lighting.Stop();
    gen.ReleaseLightMaps();
    lighting.SetDevice(nullptr);
    rtcReleaseDevice(device);
    return 0;
}
