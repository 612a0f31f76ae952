// A full generation of a city of about a million triangles (float light maps, ambient occlusion,
// one omni light), with its peak memory against the bytes the generation must hold anyway: the
// lighting's atlas buffers, the finished light-map textures, and the ray scene (its arrays and
// embree's own allocations, counted through the device's memory monitor). Several runs, each on a
// freshly generated scene.
// LR_BENCH_SMOKE=1: a city of a few thousand triangles, one run.

#include "BenchScene.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace {

using namespace lmgen;
using namespace lmgen::bench;

std::atomic<int64_t> embreeBytes{0}, embreePeak{0};

bool CountEmbreeBytes(void*, ssize_t bytes, bool) {
    const int64_t now = embreeBytes += bytes;
    int64_t peak = embreePeak.load();
    while (now > peak && !embreePeak.compare_exchange_weak(peak, now)) {}
    return true;
}

// Resident and peak resident bytes of the process; writing 5 to clear_refs restarts the peak.
int64_t StatusBytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(key)) * 1024;
    return -1;
}

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main() {
    const bool smoke = Smoke();
    const int triangles = smoke ? 3000 : 1000000;
    const float texelSize = smoke ? 2 : 4;
    const int runs = smoke ? 1 : 3;
    RTCDevice device = rtcNewDevice(nullptr);
    rtcSetDeviceMemoryMonitorFunction(device, CountEmbreeBytes, nullptr);

    std::vector<double> wall, cpu, peaks, ratios;
    size_t atlases = 0, own = 0;
    for (int r = 0; r < runs; ++r) {
        auto scene = City(triangles);
        size_t vertices = 0, triangleCount = 0;
        for (const auto& n : scene->nodes)
            for (const auto& rd : n->object->renderables) {
                vertices += rd.indices.size();  // de-indexed by the generator
                triangleCount += rd.indices.size() / 3;
            }
        embreePeak = embreeBytes.load();
        const int64_t embreeBefore = embreeBytes.load();
        const int64_t before = StatusBytes("VmRSS:");
        ResetPeak();
        LmGen gen;
        gen.SetDevice(device);
        const double t0 = Now(), c0 = CpuSeconds();
        gen.Generate(scene, true, true, true, nullptr, texelSize, nullptr);
        wall.push_back(Now() - t0);
        cpu.push_back(CpuSeconds() - c0);
        const int64_t peak = StatusBytes("VmHWM:") - before;
        std::vector<const qvn::Texture*> maps;
        for (const auto& n : scene->nodes)
            if (n->lightMap && std::find(maps.begin(), maps.end(), n->lightMap.get()) == maps.end())
                maps.push_back(n->lightMap.get());
        atlases = maps.size();
        const size_t texels = size_t(lightMapAtlasSize) * lightMapAtlasSize;
        const size_t lightingBuffers =
            texels * (3 * 4 * 3 + 4) + texels * 3;  // output, positions, normals, ids, 8-bit
        const size_t textures = atlases * texels * 16;
        const size_t rayArrays = vertices * (16 + 12 + 16) + triangleCount * 20;
        own = lightingBuffers + textures + rayArrays + size_t(embreePeak.load() - embreeBefore);
        peaks.push_back(double(peak));
        ratios.push_back(double(peak) / double(own));
    }
    const Stats w = Summarise(wall), c = Summarise(cpu), p = Summarise(peaks), q = Summarise(ratios);
    std::printf("full generation: %d triangles, %zu atlases, %u hardware threads\n", triangles, atlases,
                std::thread::hardware_concurrency());
    std::printf("  wall s min %.2f median %.2f max %.2f; processor s min %.2f median %.2f max %.2f\n", w.min,
                w.median, w.max, c.min, c.median, c.max);
    std::printf("  peak memory MB min %.0f median %.0f max %.0f against own bytes %.0f MB (atlas buffers, "
                "textures, ray scene with embree's %.0f MB)\n",
                p.min / 1e6, p.median / 1e6, p.max / 1e6, own / 1e6, embreePeak.load() / 1e6);
    std::printf("  ratio peak / own: median %.2f, min %.2f, max %.2f (aim: at most 2)\n", q.median, q.min,
                q.max);
    rtcReleaseDevice(device);
    return 0;
}
