// Scaling of the texel lighting of one atlas from 1 to 8 workers (a city of about a million
// triangles, 64 occlusion rays per texel, one omni light), wall time and processor time side by
// side; each worker count is run several times, the counts interleaved. Beside each figure, the
// speed-up of bare embree queries of the same rays on the same number of threads, measured in the
// same rounds: what the machine allows at that moment, the reference our speed-up is held to.
// LR_BENCH_SMOKE=1: a city of a few thousand triangles, one run per count.

#include "BenchScene.h"

#include <map>
#include <thread>

int main() {
    using namespace lmgen;
    using namespace lmgen::bench;
    const bool smoke = Smoke();
    const int triangles = smoke ? 3000 : 1000000;
    const float texelSize = smoke ? 2 : 8;
    const int runs = smoke ? 1 : 3;
    RTCDevice device = rtcNewDevice(nullptr);
    auto scene = City(triangles);
    LmGen gen;
    Prepare(gen, scene, texelSize);
    const int counts[] = {1, 2, 4, 8};
    std::map<int, std::unique_ptr<Lighting>> lightings;
    for (int n : counts) {
        auto l = std::make_unique<Lighting>();
        l->SetWorkerCount(n);
        FeedLighting(*l, gen, device);
        l->Start();  // builds the ray scene and the pool; not timed
        lightings[n] = std::move(l);
    }
    const auto omni = boost::dynamic_pointer_cast<qvn::OmniLight>(scene->lights[0]);
    std::map<int, std::unique_ptr<WorkerPool>> pools;
    for (int n : counts)
        pools[n] = std::make_unique<WorkerPool>(n, WorkerPool::Denormals::Flush);  // as the lighting's
    std::map<int, std::vector<double>> wall, cpu, bareWall, bareCpu;
    for (int r = 0; r < runs; ++r) {
        for (int n : counts) {
            double t0 = Now(), c0 = CpuSeconds();
            lightings[n]->Start();
            wall[n].push_back(Now() - t0);
            cpu[n].push_back(CpuSeconds() - c0);
            t0 = Now();
            c0 = CpuSeconds();
            TraceReference(*lightings[n], lightings[n]->Scene().Handle(), omni->position, *pools[n]);
            bareWall[n].push_back(Now() - t0);
            bareCpu[n].push_back(CpuSeconds() - c0);
        }
    }
    const RayCounts rays = lightings[1]->Counts();
    std::printf(
        "worker scaling, atlas 0: %zu covered texels, %llu occlusion + %llu intersection queries per run, %u "
        "hardware threads\n",
        CoveredTexels(*lightings[1]), (unsigned long long)rays.occlusion,
        (unsigned long long)rays.intersection, std::thread::hardware_concurrency());
    const double base = Summarise(wall[1]).median, bareBase = Summarise(bareWall[1]).median;
    for (int n : counts) {
        const Stats w = Summarise(wall[n]), c = Summarise(cpu[n]);
        const Stats bw = Summarise(bareWall[n]), bc = Summarise(bareCpu[n]);
        std::printf(
            "  %d workers: lighting wall s min %.3f median %.3f max %.3f, processor s %.3f, speed-up %.2f; "
            "bare embree wall s min %.3f median %.3f max %.3f, processor s %.3f, speed-up %.2f\n",
            n, w.min, w.median, w.max, c.median, base / w.median, bw.min, bw.median, bw.max, bc.median,
            bareBase / bw.median);
    }
    std::printf("  (aim at 8 workers: a speed-up of 6 or better on a quiet machine)\n");
    for (auto& [n, l] : lightings) {
        l->Stop();
        l->SetDevice(nullptr);
    }
    gen.ReleaseLightMaps();
    rtcReleaseDevice(device);
    return 0;
}
