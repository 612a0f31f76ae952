// Model push to the first complete frame: the reference plug-in reads an OBJ file through Assimp and
// pushes it over a private session bus into the real headless viewer (its window controller,
// renderer and scene build), against a plain Assimp parse of the same file (triangulation only)
// in a fresh process of its own (start to end, as the plug-in's import is timed), runs
// interleaved, each side leading in turn. The push is split into:
//   import       the plug-in's start to its first service call (process start, Assimp, conversion)
//   upload       first service call to the viewer's prepare call (every array in the viewer)
//   prepare      the prepare call on the window's thread
//   build        the prepare call's end to the start of the first frame's loop (the scene build;
//                the first frame is asked for during it)
//   sky          the first frame's sky faces
//   first frame  the sky's end to the first complete frame shown
// The viewer's own part is from the first service call to the first complete frame. Each ratio is
// the median of per-run ratios (min, max), the ratio of the two sides' fastest runs beside it.
// The model: bench/render's district (about 1.07 M triangles) written as OBJ without normals, as
// many files come. LR_BENCH_SMOKE=1: a tiny district, one run. LR_BENCH_RUNS sets the runs (5).
// LR_BENCH_MARKS=1 prints each run's marks in seconds of the monotonic clock, the clock that
// `perf record -k CLOCK_MONOTONIC` stamps its samples with: a profile can be sliced by phase
// (`perf report --time from,to`).

#include <QApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QTemporaryDir>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "District.h"
#include "EventLoopWait.h"
#include "PluginEnvironment.h"
#include "PrivateBus.h"
#include "RendererTestSeam.h"
#include "Spread.h"
#include "app/LumaroamController.h"
#include "app/LumaroamRenderer.h"
#include "app/UserDefaults.h"
#include "service/LRServerObject.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The marks the window's thread takes, and the two the render thread takes (as clock ticks, 0
// while not seen).
struct PushTimes {
    Clock::time_point start{}, handshake{}, prepareStart{}, prepareEnd{}, frame{};
    std::atomic<Clock::rep> skyStart{0}, skyEnd{0};
    int triangles = 0;

    void Reset() {
        start = handshake = prepareStart = prepareEnd = frame = {};
        skyStart = 0;
        skyEnd = 0;
        triangles = 0;
    }
};

Clock::time_point FromTicks(Clock::rep ticks) {
    return Clock::time_point(Clock::duration(ticks));
}

// The renderer's progress marks the first frame's loop: 0.33 before the sky faces, 0.66 after.
// Seen on the render thread as each report is made: the window folds reports that come faster
// than it takes them, so on a small model it may never see the 0.33.
void MarkProgress(void* userData, float fraction) {
    auto* t = static_cast<PushTimes*>(userData);
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep unseen = 0;
    if (fraction < 0.5f)
        t->skyStart.compare_exchange_strong(unseen, now);
    else if (fraction < 0.9f)
        t->skyEnd.compare_exchange_strong(unseen, now);
}

// The viewer's window controller with its prepare call and first complete frame timed; every
// call goes on unchanged.
class TimingController : public ModelController {
public:
    TimingController(std::unique_ptr<LumaroamController> real, PushTimes& times)
        : real_(std::move(real)), times_(times) {
        // The renderer's progress reports mark the frame's loop (the sky's faces lie between two of them).
        progress_.observe = &MarkProgress;
        progress_.userData = &times_;
        RendererTestSeam::ObserveProgress(*real_->renderer(), progress_);
        QObject::connect(real_.get(), &LumaroamController::didShowFrame, real_.get(), [this](bool isDone) {
            if (isDone && times_.frame == Clock::time_point{}) {
                times_.frame = Clock::now();
                times_.triangles = real_->renderer()->sceneQueries().triangleCount();
            }
        });
    }

    SceneInput* sceneInput() override { return real_->sceneInput(); }
    void prepareRendering() override {
        times_.prepareStart = Clock::now();
        real_->prepareRendering();
        times_.prepareEnd = Clock::now();
    }
    void showMessage(const QString& m) override { real_->showMessage(m); }
    void setProgress(double p) override { real_->setProgress(p); }
    void showWindow() override { real_->showWindow(); }
    void setModelName(const QString& n) override { real_->setModelName(n); }
    bool blockSUInput() const override { return real_->blockSUInput(); }
    void cameraFromPlugin(const wire::Camera& camera) override { real_->cameraFromPlugin(camera); }
    void backgroundFromPlugin(const wire::BackgroundSettings& s) override { real_->backgroundFromPlugin(s); }
    void takeOver(const PluginSettings& settings) override { real_->takeOver(settings); }

private:
    ProgressObserver progress_;  // declared first: it outlives the renderer that calls it
    std::unique_ptr<LumaroamController> real_;
    PushTimes& times_;
};

// Assimp's plain parse of the file (triangulation only): its triangle count, or -1.
long Parse(const std::string& path) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate);
    long triangles = 0;
    for (unsigned i = 0; scene && i < scene->mNumMeshes; ++i)
        triangles += long(scene->mMeshes[i]->mNumFaces);
    return scene ? triangles : -1;
}

// Seconds of the plain parse in a fresh process of its own, from its start to its end, as the
// plug-in's import runs (a fresh process takes every page of its memory anew); its triangle count.
double ParseSeconds(const QString& self, const std::string& path, long* triangles) {
    QProcess p;
    const auto start = Clock::now();
    p.start(self, {QStringLiteral("--parse-only"), QString::fromStdString(path)});
    if (!p.waitForFinished(10 * 60 * 1000) || p.exitCode() != 0)
        return -1.0;
    const double seconds = Seconds(start, Clock::now());
    *triangles = p.readAllStandardOutput().trimmed().toLong();
    return seconds;
}

void PrintSpread(const char* what, const std::vector<double>& seconds) {
    const Spread s = SpreadOf(seconds);
    std::printf("  %-40s %8.3f / %8.3f / %8.3f s (min / median / max of %zu)\n", what, s.min, s.median, s.max,
                seconds.size());
}

void PrintRatio(const char* what, const std::vector<double>& perRun, double ofMinima, const char* aim) {
    const Spread q = SpreadOf(perRun);
    std::printf("  %s: %.2f median of %zu per-run ratios (min %.2f, max %.2f; ratio of the minima %.2f)%s\n",
                what, q.median, perRun.size(), q.min, q.max, ofMinima, aim);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 3 && std::string(argv[1]) == "--parse-only") {
        const long triangles = Parse(argv[2]);
        std::printf("%ld\n", triangles);
        return triangles < 0 ? 1 : 0;
    }
    const bool smoke = qEnvironmentVariable("LR_BENCH_SMOKE") == QLatin1String("1");
    const char* runsValue = std::getenv("LR_BENCH_RUNS");
    const int runs = smoke ? 1 : std::clamp(runsValue ? std::atoi(runsValue) : 5, 1, 100);
    const bool printMarks = qEnvironmentVariable("LR_BENCH_MARKS") == QLatin1String("1");

    PrivateSessionBus bus;
    if (!bus.Start("bench_app_push_first_frame"))
        return 1;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UserDefaults defaults(home.filePath("defaults.conf"));
    defaults.registerDefaults(defaults::ApplicationDefaults());
    defaults.registerDefaults(defaults::WindowDefaults());

    PushTimes times;
    // As the viewer's launch does: the renderer's shared tables are made while it waits for a model.
    LumaroamRenderer::PrepareSharedTables();
    LRServerObject& server = LRServerObject::sharedServerObject();
    server.setDefaultSettings(LumaroamRenderer::DefaultSettings());
    server.setControllerFactory([&](DocumentHandle document, const PluginSettings& settings) {
        times.handshake = Clock::now();
        return std::make_unique<TimingController>(
            std::make_unique<LumaroamController>(std::move(document), settings, defaults), times);
    });
    QString error;
    if (!server.publish(QDBusConnection::sessionBus(), &error)) {
        std::fprintf(stderr, "bench_app_push_first_frame: %s\n", qPrintable(error));
        return 1;
    }

    const bench::District district = smoke ? bench::MakeDistrict(3, 2, 2, 8) : bench::MakeDistrict();
    const std::string obj = home.filePath("district.obj").toStdString();
    if (!bench::WriteObj(district, obj)) {
        std::fprintf(stderr, "bench_app_push_first_frame: cannot write %s\n", obj.c_str());
        return 1;
    }

    // One push; false when the model or its first complete frame did not arrive.
    auto push = [&](int run) {
        times.Reset();
        const QString guid = QStringLiteral("bench-%1").arg(run);
        QProcess plugin;
        plugin.setProcessEnvironment(PluginEnvironment(home));
        times.start = Clock::now();
        plugin.start(QStringLiteral(LR_PLUGIN_PATH),
                     {QString::fromStdString(obj), "--guid", guid, "--store",
                      home.filePath(QStringLiteral("store%1").arg(run)), "--quit-after-upload"});
        RunUntil([&] { return times.frame != Clock::time_point{}; }, 10 * 60 * 1000);
        const bool arrived = times.frame != Clock::time_point{};
        if (!arrived)
            std::fprintf(stderr, "bench_app_push_first_frame: no first frame: %s\n",
                         plugin.readAllStandardError().constData());
        RunUntil([&] { return plugin.state() == QProcess::NotRunning; }, 60000);
        // The model goes before the next run: the window, renderer and scene.
        server.closeDocument(guid);
        RunUntil([&] { return !server.controllerForModel(guid); }, 10000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return arrived;
    };

    // Beside it, the same parse inside this process, where freed memory is taken again without
    // faulting pages in: what the parse costs a process that has run before.
    std::vector<double> parse, warmParse, total, viewer, phases[6], pushRatio, viewerRatio, warmRatio;
    long parsedTriangles = 0;
    int pushedTriangles = 0;
    const QString self = QCoreApplication::applicationFilePath();
    ParseSeconds(self, obj, &parsedTriangles);  // the file into the page cache
    for (int run = 0; run < runs; ++run) {
        double parsed = 0.0;
        for (int k = 0; k < 2; ++k) {
            if ((k + run) % 2 == 0) {
                parsed = ParseSeconds(self, obj, &parsedTriangles);
                if (parsed < 0) {
                    std::fprintf(stderr, "bench_app_push_first_frame: Assimp cannot read %s\n", obj.c_str());
                    return 1;
                }
            } else if (!push(run)) {
                return 1;
            }
        }
        const PushTimes& t = times;
        if (t.skyStart == 0 || t.skyEnd == 0) {
            std::fprintf(stderr, "bench_app_push_first_frame: the frame's loop was not seen\n");
            return 1;
        }
        pushedTriangles = t.triangles;
        parse.push_back(parsed);
        total.push_back(Seconds(t.start, t.frame));
        viewer.push_back(Seconds(t.handshake, t.frame));
        const Clock::time_point marks[7] = {t.start,      t.handshake,           t.prepareStart,
                                            t.prepareEnd, FromTicks(t.skyStart), FromTicks(t.skyEnd),
                                            t.frame};
        for (int p = 0; p < 6; ++p)
            phases[p].push_back(Seconds(marks[p], marks[p + 1]));
        if (printMarks) {
            std::printf("marks of run %d:", run);
            for (const Clock::time_point& mark : marks)
                std::printf(" %.6f", std::chrono::duration<double>(mark.time_since_epoch()).count());
            std::printf("\n");
        }
        const auto warmStart = Clock::now();
        Parse(obj);
        warmParse.push_back(Seconds(warmStart, Clock::now()));
        warmRatio.push_back(total.back() / warmParse.back());
        pushRatio.push_back(total.back() / parsed);
        viewerRatio.push_back(viewer.back() / parsed);
    }

    std::printf("model push to the first complete frame: %zu triangles as OBJ (%d in the viewer's scene), %d "
                "hardware threads; the machine may be shared: figures are noisy\n",
                parsedTriangles, pushedTriangles, int(std::thread::hardware_concurrency()));
    PrintSpread("plain Assimp parse, own process (ref.)", parse);
    PrintSpread("the same parse in this process (warm)", warmParse);
    PrintSpread("push to the first complete frame", total);
    PrintSpread("viewer: first call to the frame", viewer);
    const char* names[6] = {"  import (plug-in start to first call)",
                            "  upload (to the prepare call)",
                            "  prepare (the call itself)",
                            "  build (to the frame's loop)",
                            "  sky",
                            "  first frame"};
    for (int p = 0; p < 6; ++p)
        PrintSpread(names[p], phases[p]);
    PrintRatio("push to first frame / plain parse", pushRatio, SpreadOf(total).min / SpreadOf(parse).min,
               " (aim <= 2)");
    PrintRatio("viewer's own part / plain parse", viewerRatio, SpreadOf(viewer).min / SpreadOf(parse).min,
               " (aim <= 0.5)");
    PrintRatio("push to first frame / warm parse in this process", warmRatio,
               SpreadOf(total).min / SpreadOf(warmParse).min, "");
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("  peak resident memory of the largest plug-in: %.2f GiB\n",
                double(usage.ru_maxrss) / (1024.0 * 1024.0));
    return 0;
}
