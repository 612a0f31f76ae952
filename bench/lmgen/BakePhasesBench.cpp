// The whole light-map bake of a model against its texel lighting alone, in the same run. The bake
// goes as the viewer's job runs it, from the renderer's scene to the maps handed back to the
// renderer (conversion, charts, packing, the ray scene's arrays and acceleration structure, the
// texel lighting, rasterisation and finishing, hand-over), with its phases split and the process's
// peak resident memory (VmHWM, restarted before each bake where the kernel allows). The
// reference lights the same atlases of the same scene on the same number of workers, with the
// same rays: the generator's lighting run alone, timed from the start of each atlas's lighting to
// its end, everything it needs prepared beforehand and not timed. Runs alternate between the two;
// the headline is the median of the per-run ratios.
// The models, at mesh size 2: the render benches' district (about 1.07 M triangles in one mesh),
// and the generated textured atrium (about 260 k triangles, 100 materials over 25 shared JPEG and
// PNG textures, some alpha-masked), loaded as the plug-in loads its OBJ file. Each model is baked
// in several fresh processes (the first bake of a process is the one a user meets), processes of
// the two models alternating; the summary takes every run of every process. The process's malloc
// arenas are bounded as the viewer bounds its own.
// LR_BENCH_MODEL=district or atrium: that model only. LR_BENCH_PROCESSES=n: n processes per model
// (default 3). LR_BENCH_RUNS=n: n runs per process (default 3). LR_BENCH_WORKERS=n: n workers
// (default: one per usable core, as the viewer's bakes). LR_BENCH_MESH_SIZE=s: mesh size s.
// LR_BENCH_SMOKE=1: a small district and a small atrium, one run each, in this process.

#include "AssimpModel.h"
#include "District.h"
#include "TexturedModel.h"
#include "base/MallocArenas.h"
#include "base/WorkerPool.h"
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
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "ProcessMemory.h"

#include <QString>

#include <sys/resource.h>
#include <unistd.h>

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

// Minor page faults of the whole process so far.
long MinorFaults() {
    rusage usage{};
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt : 0;
}

struct Reference {
    double seconds = 0;
    long faults = 0;  // minor page faults in the timed part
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
        const long faults = MinorFaults();
        lighting->Start();
        r.seconds += Now() - t0;
        r.faults += MinorFaults() - faults;
        const lmgen::RayCounts counts = lighting->Counts();
        r.occlusionRays += counts.occlusion;
        r.intersectionRays += counts.intersection;
    }
    lighting->Stop();
    gen.ReleaseLightMaps();
    return r;
}

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// The district in one mesh of one grey material.
std::string LoadDistrict(SceneInputTarget& input, bool smoke) {
    const bench::District district = smoke ? bench::MakeDistrict(3, 2, 2, 8) : bench::MakeDistrict();
    MaterialInfo grey{};
    grey.diffuse = Vec3{0.8f, 0.8f, 0.8f};
    grey.diffuseFactor = 1.0f;
    grey.refractionIndex = 1.0f;
    grey.opacity = 1.0f;
    const int material = input.AppendMaterial(grey, false, nullptr);
    for (bench::Part& mesh : bench::GroupIntoMeshes(district, 1, false)) {
        for (ModelFace& f : mesh.faces)
            f.material = material | (material << 16);
        input.StartMesh();
        input.AppendFaces(int(mesh.vertices.size()), mesh.vertices.data(), int(mesh.faces.size()),
                          mesh.faces.data());
        input.EndMesh();
    }
    return "the district: " + std::to_string(district.TriangleCount()) + " triangles in one mesh";
}

// The OBJ file as the plug-in loads and uploads it: its materials with their texture files, its
// meshes, lights and camera.
std::string LoadModelFile(SceneInputTarget& input, const std::string& path) {
    QString error;
    const std::optional<PluginModel> model =
        LoadAssimpModel(QString::fromStdString(path), 0, QString::fromStdString(path + ".textures"), &error);
    if (!model) {
        std::fprintf(stderr, "bench_lmgen_bake_phases: %s: %s\n", path.c_str(), qPrintable(error));
        std::exit(1);
    }
    int textured = 0;
    std::set<QString> files;
    for (const PluginMaterial& m : model->materials) {
        const QByteArray file = m.texturePath.toUtf8();
        input.AppendMaterial(m.info, !m.texturePath.isEmpty(),
                             m.texturePath.isEmpty() ? nullptr : file.constData());
        if (!m.texturePath.isEmpty())
            ++textured, files.insert(m.texturePath);
    }
    for (const PluginMesh& mesh : model->meshes) {
        mesh.billboard ? input.StartBillboard() : input.StartMesh();
        input.AppendFaces(int(mesh.vertices.size()), mesh.vertices.data(), int(mesh.faces.size()),
                          mesh.faces.data());
        mesh.billboard ? input.EndBillboard(mesh.origin, mesh.direction) : input.EndMesh();
    }
    for (const auto& [colour, position] : model->omniLights)
        input.AppendOmniLight(colour, position);
    for (const PluginSpotLight& l : model->spotLights)
        input.AppendSpotLight(l.colour, l.position, l.direction, l.inner, l.outer);
    for (const PluginLEMLight& l : model->lemLights)
        input.AppendLEMLight(l.colour, int(l.vertices.size() / 9), l.vertices.data());
    input.SetBackgroundSettings(model->background);
    input.Render(model->camera, RenderMode::Navigation, false);
    return "the textured atrium: " + std::to_string(model->triangleCount()) + " triangles in " +
           std::to_string(model->meshes.size()) + " meshes, " + std::to_string(model->materials.size()) +
           " materials (" + std::to_string(textured) + " textured) over " + std::to_string(files.size()) +
           " texture files";
}

// Runs this bench in a fresh process per entry of models (the child bakes LR_BENCH_RUNS times),
// echoes each child's report and sums up every run's ratio per model.
int RunProcesses(const std::vector<std::string>& models, const std::string& atrium) {
    std::map<std::string, std::vector<std::vector<double>>> ratios;  // per model: per process, in run order
    for (const std::string& model : models) {
        const std::string command = "LR_BENCH_CHILD=1 LR_BENCH_MODEL=" + model + " LR_BENCH_ATRIUM='" +
                                    atrium + "' /proc/" + std::to_string(getpid()) + "/exe";
        FILE* child = popen(command.c_str(), "r");
        if (!child)
            return 1;
        char line[4096];
        std::vector<double> runs;
        const std::string marker = "  per-run ratios, in run order:";
        while (std::fgets(line, sizeof line, child)) {
            std::fputs(line, stdout);
            const std::string text(line);
            if (text.compare(0, marker.size(), marker) == 0) {
                std::istringstream in(text.substr(marker.size()));
                for (double r; in >> r;)
                    runs.push_back(r);
            }
        }
        std::fflush(stdout);
        if (pclose(child) != 0 || runs.empty()) {
            std::fprintf(stderr, "bench_lmgen_bake_phases: a child process failed\n");
            return 1;
        }
        ratios[model].push_back(runs);
    }
    std::printf("\nsummary over fresh processes (whole bake / texel lighting alone, per run):\n");
    for (const auto& [model, processes] : ratios) {
        std::vector<double> all, first, later;
        for (const std::vector<double>& runs : processes) {
            for (size_t i = 0; i < runs.size(); ++i) {
                all.push_back(runs[i]);
                (i == 0 ? first : later).push_back(runs[i]);
            }
        }
        std::printf("  %s, %zu processes:\n", model.c_str(), processes.size());
        const auto line = [](const char* what, const std::vector<double>& v) {
            if (v.empty())
                return;
            const Stats s = Summarise(v);
            std::printf("    %-32s median %.2f (min %.2f, max %.2f) over %zu runs\n", what, s.median, s.min,
                        s.max, v.size());
        };
        line("every run", all);
        line("first run of each process", first);
        line("later runs", later);
    }
    return 0;
}

}  // namespace

int Bake(const std::string& file, bool smoke, int workers, int shownWorkers, float meshSize, int runs);

int main() {
    // The bake runs in the viewer's process: on its allocator, set up as the viewer sets it up.
    if (!BoundMallocArenas())
        std::fprintf(stderr, "bench_lmgen_bake_phases: the malloc arenas are not bounded as the viewer's\n");
    const char* smokeVariable = std::getenv("LR_BENCH_SMOKE");
    const bool smoke = smokeVariable && std::strcmp(smokeVariable, "1") == 0;
    const char* workersVariable = std::getenv("LR_BENCH_WORKERS");
    const int workers = workersVariable ? std::max(0, std::atoi(workersVariable)) : 0;
    const int shownWorkers =
        workers > 0 ? workers : std::clamp(WorkerPool::UsableCores(), 1, lmgen::Lighting::kMaxWorkers);
    const char* meshSizeVariable = std::getenv("LR_BENCH_MESH_SIZE");
    const float meshSize = meshSizeVariable ? std::max(0.01f, float(std::atof(meshSizeVariable))) : 2.0f;
    const char* runsVariable = std::getenv("LR_BENCH_RUNS");
    const int runs = runsVariable ? std::max(1, std::atoi(runsVariable)) : smoke ? 1 : 3;

    const char* modelVariable = Env("LR_BENCH_MODEL");
    const std::string only = modelVariable ? modelVariable : "";
    if (!only.empty() && only != "district" && only != "atrium") {
        std::fprintf(stderr, "bench_lmgen_bake_phases: LR_BENCH_MODEL is district or atrium\n");
        return 2;
    }
    // The atrium's files, written once for every process that bakes it.
    std::string atrium = Env("LR_BENCH_ATRIUM") ? Env("LR_BENCH_ATRIUM") : "";
    std::string atriumFolder;
    if (atrium.empty() && only != "district") {
        char folder[] = "/tmp/lr-bake-atrium-XXXXXX";
        if (!mkdtemp(folder))
            return 1;
        atriumFolder = folder;
        const bench::TexturedModel written = bench::WriteTexturedModel(atriumFolder);
        if (written.obj.empty()) {
            std::fprintf(stderr, "bench_lmgen_bake_phases: %s\n", written.error.c_str());
            return 1;
        }
        atrium = written.obj;
    }
    struct RemoveFolder {
        std::string path;
        ~RemoveFolder() {
            if (!path.empty())
                std::filesystem::remove_all(path);
        }
    } removeFolder{atriumFolder};
    if (!Env("LR_BENCH_CHILD") && !smoke) {
        const char* processesVariable = Env("LR_BENCH_PROCESSES");
        const int processes = processesVariable ? std::max(1, std::atoi(processesVariable)) : 3;
        std::vector<std::string> models;
        for (int p = 0; p < processes; ++p)
            for (const char* m : {"district", "atrium"})
                if (only.empty() || only == m)
                    models.push_back(m);
        return RunProcesses(models, atrium);
    }
    const std::vector<std::string> models =
        only.empty() ? std::vector<std::string>{"district", "atrium"} : std::vector<std::string>{only};
    for (const std::string& model : models)
        if (int status = Bake(model == "district" ? std::string() : atrium, smoke, workers, shownWorkers,
                              meshSize, runs))
            return status;
    return 0;
}

int Bake(const std::string& file, bool smoke, int workers, int shownWorkers, float meshSize, int runs) {
    RaytraceImpl renderer;
    SceneInputTarget& input = renderer;  // the upload's door
    const std::string description = file.empty() ? LoadDistrict(input, smoke) : LoadModelFile(input, file);
    renderer.SetImageSize(64, 64, 0);
    renderer.PrepareRendering();
    LightMapBakeTarget& target = renderer;  // the bake's only door into the renderer
    target.ReadBakeInput();                 // waits for the scene to stand: not part of any run

    const bool peakResets = ResetPeak();
    std::vector<double> whole, alone, ratio, ownLighting, peak, startResident, bakeFaults, aloneFaults;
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
        const long faults = MinorFaults();
        bake.Generate(target, nullptr, meshSize, cancel);
        whole.push_back(Now() - t0);
        bakeFaults.push_back(double(MinorFaults() - faults) / 1e3);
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
        aloneFaults.push_back(double(reference.faults) / 1e3);
        ratio.push_back(whole.back() / alone.back());
    }

    std::printf("light-map bake of %s, mesh size %g, %zu atlas(es) of %d x %d, %d workers, %d run(s)\n",
                description.c_str(), double(meshSize), reference.atlases, lmgen::lightMapAtlasSize,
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
    // First touches, not bytes: a huge page counts once, as a small one does.
    Print("minor page faults, whole bake", bakeFaults, "k");
    Print("minor page faults, lighting alone", aloneFaults, "k");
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
