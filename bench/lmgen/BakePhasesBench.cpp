// The whole light-map bake of a city against its texel lighting alone, in the same run. The bake
// goes as the viewer's job runs it, from the renderer's scene to the maps handed back to the
// renderer (conversion, charts, packing, the ray scene's arrays and acceleration structure, the
// texel lighting, rasterisation and finishing, hand-over), with its phases split and the process's
// peak resident memory (VmHWM, restarted before each bake where the kernel allows). The
// reference lights the same atlases of the same scene on the same number of workers, with the
// same rays: the generator's lighting run alone, timed from the start of each atlas's lighting to
// its end, everything it needs prepared beforehand and not timed. Runs alternate between the two;
// the headline is the median of the per-run ratios.
// The scene: the render benches' district (about 1.07 M triangles in one mesh) at mesh size 2.
// LR_BENCH_SMOKE=1: a small district, one run. LR_BENCH_WORKERS=n: n workers (default: one per
// hardware thread, as the viewer's bakes). LR_BENCH_RUNS=n: n runs (default 5).

#include "District.h"
#include "bake/LightMapGenerator.h"
#include "lmgen/Lighting.h"
#include "lmgen/LmGen.h"
#include "lmgen/RasterTarget.h"
#include "LightMapReadback.h"
#include "RenderTestSeam.h"
#include "render/RaytraceImpl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProcessMemory.h"

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Stats {
    double min, median, max;
};

Stats Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void Print(const char* what, const std::vector<double>& v, const char* unit) {
    const Stats s = Summarise(v);
    std::printf("  %-40s min %8.3f  median %8.3f  max %8.3f %s\n", what, s.min, s.median, s.max, unit);
}

struct Reference {
    double seconds = 0;
    uint64_t occlusionRays = 0, intersectionRays = 0;
    size_t atlases = 0;
};

// The texel lighting alone: the scene converted, laid out, packed and its lighting prepared as a
// bake does, then only the lighting of each atlas timed.
Reference LightingAlone(LightMapBakeTarget& renderer, float meshSize, int workers) {
    bake::LightMapGenerator bridge;
    const qvn::ScenePtr scene = bridge.BuildScene(renderer);
    const LightMapBakeInput input = renderer.ReadBakeInput();
    lmgen::LmGen gen;
    gen.SetDevice(input.device);
    gen.SetWorkerCount(workers);
    gen.scene = scene;
    gen.texelSize = meshSize;
    if (input.lightFactors.useSkyColorForAmbient) {
        std::vector<Vec3> sky;
        renderer.ReadBakeSkyColors(sky);
        if (sky.size() == bake::LightMapGenerator::kSkyColorCount)
            for (const Vec3& c : sky)
                gen.skyColors.emplace_back(c.x, c.y, c.z);
    }
    gen.CollectMaterials();
    gen.CreateBinNodePool();
    gen.PrepareNodes();
    gen.LayoutCells();
    gen.SortAndGroupCells();
    gen.PackLightMaps();
    gen.AssignTexcoords();
    gen.DestroyBinNodePool();
    Reference r;
    r.atlases = gen.lightMaps.size();
    if (gen.lightMaps.empty())
        return r;
    const std::unique_ptr<lmgen::Lighting> lighting = gen.CreateLighting();
    lighting->Scene().Build(input.device);
    for (size_t i = 0; i < gen.lightMaps.size(); ++i) {
        lighting->SetCurrentLightMap(int(i));
        if (i > 0)
            lighting->ClearInput();
        lmgen::RasterTarget target(lmgen::lightMapAtlasSize, lighting->Positions(), lighting->Normals(),
                                   lighting->MaterialIds());
        gen.RasterizeAtlas(target, gen.lightMaps[i]);
        const double t0 = Now();
        lighting->Start();
        r.seconds += Now() - t0;
        const lmgen::RayCounts counts = lighting->Counts();
        r.occlusionRays += counts.occlusion;
        r.intersectionRays += counts.intersection;
    }
    lighting->Stop();
    gen.ReleaseLightMaps();
    return r;
}

}  // namespace

int main() {
    const char* smokeVariable = std::getenv("LR_BENCH_SMOKE");
    const bool smoke = smokeVariable && std::strcmp(smokeVariable, "1") == 0;
    const char* workersVariable = std::getenv("LR_BENCH_WORKERS");
    const int workers = workersVariable ? std::max(0, std::atoi(workersVariable)) : 0;
    const int shownWorkers =
        workers > 0 ? workers
                    : std::clamp(int(std::thread::hardware_concurrency()), 1, lmgen::Lighting::kMaxWorkers);
    const char* meshSizeVariable = std::getenv("LR_BENCH_MESH_SIZE");
    const float meshSize = meshSizeVariable ? std::max(0.01f, float(std::atof(meshSizeVariable))) : 2.0f;
    const char* runsVariable = std::getenv("LR_BENCH_RUNS");
    const int runs = runsVariable ? std::max(1, std::atoi(runsVariable)) : smoke ? 1 : 5;

    const bench::District district = smoke ? bench::MakeDistrict(3, 2, 2, 8) : bench::MakeDistrict();
    RaytraceImpl renderer;
    MaterialInfo grey{};
    grey.diffuse = Vec3{0.8f, 0.8f, 0.8f};
    grey.diffuseFactor = 1.0f;
    grey.refractionIndex = 1.0f;
    grey.opacity = 1.0f;
    SceneInputTarget& input = renderer;  // the upload's door
    const int material = input.AppendMaterial(grey, false, nullptr);
    for (bench::Part& mesh : bench::GroupIntoMeshes(district, 1, false)) {
        for (ModelFace& f : mesh.faces)
            f.material = material | (material << 16);
        input.StartMesh();
        input.AppendFaces(int(mesh.vertices.size()), mesh.vertices.data(), int(mesh.faces.size()),
                          mesh.faces.data());
        input.EndMesh();
    }
    renderer.SetImageSize(64, 64, 0);
    renderer.PrepareRendering();
    LightMapBakeTarget& target = renderer;  // the bake's only door into the renderer
    target.ReadBakeInput();                 // waits for the scene to stand: not part of any run

    const bool peakResets = ResetPeak();
    std::vector<double> whole, alone, ratio, ownLighting, peak, startResident;
    std::vector<std::vector<double>> phases(8);
    const char* phaseNames[8] = {"conversion from the renderer",
                                 "charts",
                                 "packing",
                                 "ray scene's arrays",
                                 "geometry build",
                                 "texel lighting (in the bake)",
                                 "rasterisation and finishing",
                                 "hand-over to the renderer"};
    lmgen::BakePhases last;
    std::set<uint64_t> fingerprints;
    Reference reference;
    for (int run = 0; run < runs; ++run) {
        lmgen::BakePhases p;
        // As the viewer's bakes: the renderer lets the maps of the last bake go before the next.
        renderer.BeginLightMapBake();
        ResetPeak();
        startResident.push_back(StatusMiB("VmRSS"));
        bake::LightMapGenerator bake;
        bake.SetWorkerCount(workers);
        bake.SetPhases(&p);
        std::atomic<bool> cancel{false};
        const double t0 = Now();
        bake.Generate(target, nullptr, meshSize, cancel);
        whole.push_back(Now() - t0);
        peak.push_back(StatusMiB("VmHWM"));
        fingerprints.insert(LightMapFingerprint(RenderTestSeam::SceneOf(renderer)));
        renderer.EndLightMapBake(true);
        const double values[8] = {p.conversion,    p.charts,   p.packing,   p.rayArrays,
                                  p.geometryBuild, p.lighting, p.finishing, p.handOver};
        for (int k = 0; k < 8; ++k)
            phases[size_t(k)].push_back(values[k]);
        ownLighting.push_back(p.lighting);
        last = p;

        reference = LightingAlone(target, meshSize, workers);
        alone.push_back(reference.seconds);
        ratio.push_back(whole.back() / alone.back());
    }

    std::printf("light-map bake of the district: %zu triangles in one mesh, mesh size %g, %zu atlas(es) of "
                "%d x %d, %d workers, %d run(s)\n",
                district.TriangleCount(), double(meshSize), reference.atlases, lmgen::lightMapAtlasSize,
                lmgen::lightMapAtlasSize, shownWorkers, runs);
    std::printf("  rays: bake %llu occlusion + %llu intersection, lighting alone %llu + %llu\n",
                (unsigned long long)last.occlusionRays, (unsigned long long)last.intersectionRays,
                (unsigned long long)reference.occlusionRays, (unsigned long long)reference.intersectionRays);
    std::printf("  maps and corners handed over: fingerprint %016llx%s\n",
                (unsigned long long)*fingerprints.begin(),
                fingerprints.size() == 1 ? "" : " (differs between runs!)");
    Print("whole bake, renderer to renderer", whole, "s");
    for (size_t k = 0; k < phases.size(); ++k)
        Print(phaseNames[k], phases[k], "s");
    Print("texel lighting alone (reference)", alone, "s");
    const Stats r = Summarise(ratio), w = Summarise(whole), a = Summarise(alone);
    std::printf(
        "  ratio whole bake / lighting alone: median %.2f (min %.2f, max %.2f; ratio of minima %.2f)\n",
        r.median, r.min, r.max, w.min / a.min);
    std::printf("  per-run ratios, in run order:");
    for (double x : ratio)
        std::printf(" %.2f", x);
    std::printf("\n");
    Print("peak resident (VmHWM) after the bake", peak, "MiB");
    // What the process held as the bake began (the scene, the maps it replaces, freed memory the
    // allocator kept): the peak less this is what the bake itself added.
    Print("resident (VmRSS) as the bake began", startResident, "MiB");
    std::vector<double> added(peak.size());
    for (size_t i = 0; i < peak.size(); ++i)
        added[i] = peak[i] - startResident[i];
    Print("peak less resident at the start", added, "MiB");
    if (!peakResets)
        std::printf("  (VmHWM cannot be restarted here: the peaks are of the whole process so far)\n");
    return 0;
}
