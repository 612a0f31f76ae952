// Model push to the first complete frame, as a user meets it: for every push a fresh viewer process
// (build/src/app/lumaroam, headless, on the bench's private session bus) is started and left to
// finish its launch work, then the reference plug-in reads an OBJ file through Assimp and pushes it;
// the viewer reports its phase marks (LUMAROAM_PUSH_MARKS, app/PushMarks.h) once the first complete
// frame is shown, and quits. The reference: Assimp's plain parse of the same file (triangulation
// only) in a fresh process of its own that links Assimp alone (lr_plain_parse), from its start to
// its end, as the plug-in's import is timed. The two sides alternate which goes first.
// The push is split into:
//   import       the plug-in's start to the viewer's first service call (process start, Assimp,
//                conversion)
//   upload       first service call to the viewer's prepare call (every array in the viewer)
//   prepare      the prepare call on the window's thread
//   build        the prepare call's end to the start of the first frame's loop (the scene build,
//                textures decoded)
//   sky          the first frame's sky faces
//   first frame  the sky's end to the first complete frame shown
// The viewer's own part is from the first service call to the first complete frame. Each ratio is
// the median of per-run ratios (min, max), the ratio of the two sides' fastest runs beside it.
// Work on each side: the parse's triangles, materials and named texture files (it decodes none);
// the viewer's scene triangles and materials, and the rays its first frame traced (counted by the
// preloaded liblr_ray_counter.so up to the viewer's exit, which follows the frame).
// Models: bench/render's district (about 1.07 M triangles, OBJ without normals, untextured) and
// the generated textured atrium (bench/support/TexturedModel.h: about 260 k triangles, 100
// materials over 25 JPEG and PNG textures). Arguments "district" or "textured" pick one (both when
// neither is named; others, like scripts/bench's options, are ignored).
// LR_BENCH_SMOKE=1: tiny models, one run. LR_BENCH_RUNS sets the runs (5). LR_BENCH_MARKS=1 prints
// each run's marks in seconds of the monotonic clock, the clock that `perf record -k
// CLOCK_MONOTONIC` stamps its samples with (perf follows the viewer, a child of the bench), so that
// a profile can be sliced by phase (`perf report --time from,to`).

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "District.h"
#include "PluginEnvironment.h"
#include "PrivateBus.h"
#include "Spread.h"
#include "TexturedModel.h"
#include "service/ServiceNames.h"

namespace {

using Clock = std::chrono::steady_clock;

double Now() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

constexpr int kPhases = 6;
const char* const kPhaseNames[kPhases] = {"  import (plug-in start to first call)",
                                          "  upload (to the prepare call)",
                                          "  prepare (the call itself)",
                                          "  build (to the frame's loop)",
                                          "  sky",
                                          "  first frame"};

// One push: its marks in seconds of the monotonic clock (start, first call, prepare start and end,
// sky start and end, first frame) and the viewer's counts.
struct Push {
    double marks[7] = {};
    long triangles = 0, materials = 0;
    long long intersectRays = 0, occlusionRays = 0;
    long faults = -1;       // minor page faults, first call to the frame
    double processor = -1;  // seconds of processor time of all its threads, first call to the frame
};

// What the plain parse reports.
struct Parse {
    double seconds = 0;
    long triangles = 0, materials = 0, texturedMaterials = 0, textures = 0;
    long faults = -1;       // minor page faults of the whole process
    double processor = -1;  // seconds of processor time of the whole process
};

// The process's processor time so far (user and system), in clock ticks; -1 once it is gone.
long long CpuTicks(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)  // state .. cmajflt: fields 3 to 13
        fields >> skip;
    long long user = 0, system = 0;
    fields >> user >> system;
    return fields ? user + system : -1;
}

// Waits until the viewer owns the service name and has finished its launch work (its processor
// time still for a quarter of a second), as a viewer is when a user pushes into it.
bool WaitForIdleViewer(QProcess& viewer, int timeoutMs) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    QElapsedTimer timer;
    timer.start();
    long long last = -1;
    int still = 0;
    while (timer.elapsed() < timeoutMs && viewer.state() == QProcess::Running) {
        if (bus->isServiceRegistered(LRServiceName())) {
            const long long ticks = CpuTicks(viewer.processId());
            still = ticks == last ? still + 1 : 0;
            last = ticks;
            if (still >= 5)
                return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// Waits until no process owns the service name (the last viewer is gone).
bool WaitForNameReleased(int timeoutMs) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    QElapsedTimer timer;
    timer.start();
    while (bus->isServiceRegistered(LRServiceName()))
        if (timer.elapsed() > timeoutMs)
            return false;
        else
            QThread::msleep(20);
    return true;
}

std::string ReadLog(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toStdString() : std::string();
}

class PushBench {
public:
    PushBench(QTemporaryDir& home) : home_(home) {}

    // The plain parse in a fresh process, from its start to its end; seconds < 0 when it fails.
    Parse RunParse(const std::string& model) {
        Parse p;
        QProcess parse;
        const double start = Now();
        parse.start(QStringLiteral(LR_PLAIN_PARSE_PATH), {QString::fromStdString(model)});
        if (!parse.waitForFinished(10 * 60 * 1000) || parse.exitStatus() != QProcess::NormalExit ||
            parse.exitCode() != 0) {
            std::fprintf(stderr, "bench_app_push_first_frame: the plain parse failed: %s\n",
                         parse.readAllStandardError().constData());
            p.seconds = -1;
            return p;
        }
        p.seconds = Now() - start;
        std::istringstream(parse.readAllStandardOutput().toStdString()) >> p.triangles >> p.materials >>
            p.texturedMaterials >> p.textures >> p.faults >> p.processor;
        return p;
    }

    // One push into a fresh viewer; false when the viewer or its first frame did not come.
    bool RunPush(const std::string& model, int run, Push& out) {
        out = Push{};
        const QString marks = home_.filePath(QStringLiteral("marks%1").arg(run));
        const QString rays = home_.filePath(QStringLiteral("rays%1").arg(run));
        QFile::remove(marks);
        QFile::remove(rays);
        QProcessEnvironment env = PluginEnvironment(home_);
        env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
        env.insert("LUMAROAM_PUSH_MARKS", marks);
        env.insert("LD_PRELOAD", LR_RAY_COUNTER);
        env.insert("LR_RAY_COUNTER_OUT", rays);
        QProcess viewer;
        viewer.setProcessEnvironment(env);
        // Its log goes to a file, shown only when the push fails.
        const QString log = home_.filePath(QStringLiteral("viewer%1.log").arg(run));
        viewer.setProcessChannelMode(QProcess::MergedChannels);
        viewer.setStandardOutputFile(log);
        viewer.start(QStringLiteral(LR_VIEWER_PATH), {});
        if (!viewer.waitForStarted(10000) || !WaitForIdleViewer(viewer, 60000)) {
            std::fprintf(stderr, "bench_app_push_first_frame: the viewer did not come up: %s\n",
                         ReadLog(log).c_str());
            viewer.kill();
            viewer.waitForFinished(10000);
            return false;
        }

        QProcess plugin;
        plugin.setProcessEnvironment(PluginEnvironment(home_));
        plugin.setProcessChannelMode(QProcess::MergedChannels);
        out.marks[0] = Now();
        plugin.start(QStringLiteral(LR_PLUGIN_PATH),
                     {QString::fromStdString(model), "--guid", QStringLiteral("bench-%1").arg(run), "--store",
                      home_.filePath(QStringLiteral("store%1").arg(run)), "--quit-after-upload"});
        const bool quit = viewer.waitForFinished(10 * 60 * 1000);
        plugin.waitForFinished(60000);
        if (!quit || viewer.exitStatus() != QProcess::NormalExit || viewer.exitCode() != 0) {
            std::fprintf(
                stderr,
                "bench_app_push_first_frame: no first frame (viewer status %d); the viewer said: %s; the "
                "plug-in said: %s\n",
                viewer.exitCode(), ReadLog(log).c_str(), plugin.readAll().constData());
            viewer.kill();
            viewer.waitForFinished(10000);
            return false;
        }
        std::ifstream in(marks.toStdString());
        for (int i = 1; i < 7; ++i)
            in >> out.marks[i];
        in >> out.triangles >> out.materials >> out.faults >> out.processor;
        std::ifstream counted(rays.toStdString());
        counted >> out.intersectRays >> out.occlusionRays;
        if (!in || out.marks[1] <= 0 || out.marks[6] <= 0) {
            std::fprintf(stderr, "bench_app_push_first_frame: the viewer's marks are incomplete\n");
            return false;
        }
        return WaitForNameReleased(10000);
    }

private:
    QTemporaryDir& home_;
};

void PrintSpread(const char* what, const std::vector<double>& values, const char* unit = "s") {
    const Spread s = SpreadOf(values);
    std::printf("  %-40s %8.3f / %8.3f / %8.3f %s (min / median / max of %zu)\n", what, s.min, s.median,
                s.max, unit, values.size());
}

void PrintRatio(const char* what, const std::vector<double>& perRun, double ofMinima, const char* aim) {
    const Spread q = SpreadOf(perRun);
    std::printf("  %s: %.2f median of %zu per-run ratios (min %.2f, max %.2f; ratio of the minima %.2f)%s\n",
                what, q.median, perRun.size(), q.min, q.max, ofMinima, aim);
}

// Every run of one model; false when a run failed.
bool BenchModel(PushBench& bench, const char* name, const std::string& model, int runs, bool printMarks) {
    Parse warm = bench.RunParse(model);  // the file into the page cache
    if (warm.seconds < 0)
        return false;
    std::vector<double> parse, total, viewer, phases[kPhases], pushRatio, viewerRatio, intersect, occlusion;
    std::vector<double> parseFaults, viewerFaults, parseProcessor, viewerProcessor, viewerCores;
    Push push;
    for (int run = 0; run < runs; ++run) {
        Parse parsed;
        for (int k = 0; k < 2; ++k) {
            if ((k + run) % 2 == 0) {
                parsed = bench.RunParse(model);
                if (parsed.seconds < 0)
                    return false;
            } else if (!bench.RunPush(model, run, push)) {
                return false;
            }
        }
        parse.push_back(parsed.seconds);
        total.push_back(push.marks[6] - push.marks[0]);
        viewer.push_back(push.marks[6] - push.marks[1]);
        for (int p = 0; p < kPhases; ++p)
            // A mark not seen (0) gives its phase to the next one.
            phases[p].push_back(push.marks[p + 1] > 0 && push.marks[p] > 0
                                    ? std::max(0.0, push.marks[p + 1] - push.marks[p])
                                    : 0.0);
        intersect.push_back(double(push.intersectRays) / 1e6);
        occlusion.push_back(double(push.occlusionRays) / 1e6);
        parseFaults.push_back(double(parsed.faults) / 1e3);
        viewerFaults.push_back(double(push.faults) / 1e3);
        parseProcessor.push_back(parsed.processor);
        viewerProcessor.push_back(push.processor);
        viewerCores.push_back(push.processor / viewer.back());
        pushRatio.push_back(total.back() / parsed.seconds);
        viewerRatio.push_back(viewer.back() / parsed.seconds);
        warm = parsed;
        if (printMarks) {
            std::printf("marks of run %d:", run);
            for (double mark : push.marks)
                std::printf(" %.6f", mark);
            std::printf("\n");
        }
    }

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : -1;
    std::printf("model push to the first complete frame, a fresh viewer per push: the %s, %d cores for "
                "the bench and its children; the machine may be shared: figures are noisy\n",
                name, cores);
    std::printf(
        "  plain parse: %ld triangles, %ld materials, %ld of them naming a texture, %ld texture files "
        "(named, not read)\n",
        warm.triangles, warm.materials, warm.texturedMaterials, warm.textures);
    std::printf("  viewer: %ld triangles and %ld materials in its scene (it decodes every texture the model "
                "names)\n",
                push.triangles, push.materials);
    PrintSpread("  rays intersected (eye and reflected)", intersect, "M");
    PrintSpread("  occlusion rays", occlusion, "M");
    PrintSpread("plain Assimp parse, own process (ref.)", parse);
    PrintSpread("push to the first complete frame", total);
    PrintSpread("viewer: first call to the frame", viewer);
    for (int p = 0; p < kPhases; ++p)
        PrintSpread(kPhaseNames[p], phases[p]);
    // What first touches of fresh memory cost differs between machines by a factor of ten and more
    // (on a virtual machine they can cost more than the work done in the memory): the counts say how
    // much of it each side did.
    PrintSpread("minor page faults, plain parse (whole)", parseFaults, "k");
    PrintSpread("minor page faults, viewer's own part", viewerFaults, "k");
    // Whether a side waits or works: the processor time of all its threads, and for the viewer how
    // many cores that keeps busy over its part.
    PrintSpread("processor time, plain parse (whole)", parseProcessor);
    PrintSpread("processor time, viewer's own part", viewerProcessor);
    PrintSpread("cores busy, viewer's own part", viewerCores, "");
    PrintRatio("push to first frame / plain parse", pushRatio, SpreadOf(total).min / SpreadOf(parse).min,
               " (aim <= 2)");
    PrintRatio("viewer's own part / plain parse", viewerRatio, SpreadOf(viewer).min / SpreadOf(parse).min,
               " (aim <= 0.5)");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool smoke = qEnvironmentVariable("LR_BENCH_SMOKE") == QLatin1String("1");
    const char* runsValue = std::getenv("LR_BENCH_RUNS");
    const int runs = smoke ? 1 : std::clamp(runsValue ? std::atoi(runsValue) : 5, 1, 100);
    const bool printMarks = qEnvironmentVariable("LR_BENCH_MARKS") == QLatin1String("1");
    bool district = false, textured = false;
    for (int i = 1; i < argc; ++i) {
        district = district || std::string(argv[i]) == "district";
        textured = textured || std::string(argv[i]) == "textured";
    }
    if (!district && !textured)
        district = textured = true;

    PrivateSessionBus bus;
    if (!bus.Start("bench_app_push_first_frame"))
        return 1;
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    PushBench bench(home);

    if (district) {
        const bench::District d = smoke ? bench::MakeDistrict(3, 2, 2, 8) : bench::MakeDistrict();
        const std::string obj = home.filePath("district.obj").toStdString();
        if (!bench::WriteObj(d, obj)) {
            std::fprintf(stderr, "bench_app_push_first_frame: cannot write %s\n", obj.c_str());
            return 1;
        }
        if (!BenchModel(bench, "district (untextured)", obj, runs, printMarks))
            return 1;
    }
    if (textured) {
        const bench::TexturedModel atrium = bench::WriteTexturedModel(home.filePath("atrium").toStdString());
        if (atrium.obj.empty()) {
            std::fprintf(stderr, "bench_app_push_first_frame: %s\n", atrium.error.c_str());
            return 1;
        }
        std::printf(
            "textured atrium: %ld triangles, %d materials (%d textured), %zu textures (%d JPEG, %d PNG, %d "
            "PNG with alpha), %.1f megapixels, %.1f MB of files\n",
            atrium.triangles, atrium.materials, atrium.texturedMaterials, atrium.textures.size(),
            atrium.jpegTextures, atrium.pngTextures, atrium.alphaPngTextures, atrium.textureMegapixels,
            double(atrium.textureBytes) / 1e6);
        if (!BenchModel(bench, "textured atrium", atrium.obj, runs, printMarks))
            return 1;
    }
    return 0;
}
