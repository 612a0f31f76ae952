// The texel lighting of one atlas against bare embree queries of the same rays, in the same run:
// a generated city of about a million triangles, atlas 0, 64 occlusion rays per texel and one
// omni light's shadow rays. The reference traces exactly those rays (built the same way, from the
// same texels, in the same stream calls, on the same number of workers over the same tiles) and
// does nothing with the answers but count them. Runs alternate between the two.
// LR_BENCH_SMOKE=1: a city of a few thousand triangles, one run each.

#include "BenchScene.h"

#include <thread>

using namespace lmgen;
using namespace lmgen::bench;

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
    WorkerPool pool(workers, WorkerPool::Denormals::Flush);  // as the lighting's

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
