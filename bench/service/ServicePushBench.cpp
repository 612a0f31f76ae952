// Model push from the reference plug-in into the real viewer (its window controller, renderer
// object and scene build, headless) against a raw Unix-socket transfer of the same bytes, and the
// round trip of a small call against a raw socket ping-pong, all in one run on a private bus.
// Runs alternate: one push, then the raw transfers repeated for at least 0.5 s each. Transfer time
// is from the first scene-input call the viewer serves until every face is in its renderer's mesh
// arrays (the end of the last mesh); end to end is from that first call to the built ray-tracing
// scene, printed beside the viewer's own scene build (prepareRendering to built scene). The raw
// transfer reads into one reused buffer, into fresh memory faulted in as the renderer faults in
// its mesh arrays (PrefaultForWriting on a worker pool), or into fresh memory faulted in page by
// page as the reads touch it; the viewer must keep the bytes, so it needs fresh memory. Ratios
// pair each push with the raw median of the repeats that follow it. LR_BENCH_SMOKE=1 pushes a tiny
// model once.

#include <QApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "PluginEnvironment.h"
#include "PrivateBus.h"
#include "EventLoopWait.h"
#include "RendererTestSeam.h"
#include "Spread.h"
#include "app/AppDelegate.h"
#include "app/LumaroamController.h"
#include "app/LumaroamRenderer.h"
#include "app/UserDefaults.h"
#include "service/DBusCallWait.h"
#include "service/LRServerObject.h"
#include "service/SceneInput.h"
#include "service/ServiceNames.h"
#include "base/PageMapping.h"
#include "base/WorkerPool.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

struct PushTimes {
    Clock::time_point handshake{}, firstInput{}, lastArray{}, prepareStart{}, prepareEnd{}, built{}, camera{};
    size_t arrayBytes = 0, faces = 0;
};

// The viewer's own scene input with time stamps; every call goes on unchanged.
class TimingInput : public SceneInput {
public:
    TimingInput(SceneInput*& real, PushTimes& times) : real_(real), times_(times) {}

    bool isSceneBuilt() const override { return real_->isSceneBuilt(); }
    int materialCount() const override { return real_->materialCount(); }
    int appendMaterial(const wire::MaterialInfo& info, bool hasTexture, const char* path) override {
        touch();
        return real_->appendMaterial(info, hasTexture, path);
    }
    void appendFaces(int vertexCount, const wire::ModelVertex* v, int faceCount,
                     const wire::ModelFace* f) override {
        touch();
        real_->appendFaces(vertexCount, v, faceCount, f);
        times_.arrayBytes +=
            size_t(vertexCount) * sizeof(wire::ModelVertex) + size_t(faceCount) * sizeof(wire::ModelFace);
        times_.faces += size_t(faceCount);
        times_.lastArray = Clock::now();
    }
    void appendKeptFaces(int vertexCount, const wire::ModelVertex* v, int faceCount, const wire::ModelFace* f,
                         std::shared_ptr<const void> storage) override {
        touch();
        real_->appendKeptFaces(vertexCount, v, faceCount, f, std::move(storage));
        times_.arrayBytes +=
            size_t(vertexCount) * sizeof(wire::ModelVertex) + size_t(faceCount) * sizeof(wire::ModelFace);
        times_.faces += size_t(faceCount);
        times_.lastArray = Clock::now();
    }
    void appendReadFaces(int vertexCount, int faceCount, RecordReader readVertices,
                         RecordReader readFaces) override {
        touch();
        real_->appendReadFaces(vertexCount, faceCount, std::move(readVertices), std::move(readFaces));
        times_.arrayBytes +=
            size_t(vertexCount) * sizeof(wire::ModelVertex) + size_t(faceCount) * sizeof(wire::ModelFace);
        times_.faces += size_t(faceCount);
        times_.lastArray = Clock::now();
    }
    // Kept and read faces reach the mesh's arrays when the mesh ends.
    void startMesh() override { touch(), real_->startMesh(); }
    void endMesh() override {
        real_->endMesh();
        times_.lastArray = Clock::now();
    }
    void startBillboard() override { touch(), real_->startBillboard(); }
    void endBillboard(const Vec3& o, const Vec3& d) override {
        real_->endBillboard(o, d);
        times_.lastArray = Clock::now();
    }
    void appendOmniLight(const Vec3& c, const Vec3& p) override { real_->appendOmniLight(c, p); }
    void appendSpotLight(const Vec3& c, const Vec3& p, const Vec3& d, float i, float o) override {
        real_->appendSpotLight(c, p, d, i, o);
    }
    void appendLEMLight(const Vec3& c, int n, const float* v) override { real_->appendLEMLight(c, n, v); }
    void setBackgroundSettings(const wire::BackgroundSettings& s) override {
        real_->setBackgroundSettings(s);
    }
    void render(const wire::Camera& c) override {
        real_->render(c);
        times_.camera = Clock::now();
    }

private:
    void touch() {
        if (times_.firstInput == Clock::time_point{})
            times_.firstInput = Clock::now();
    }
    SceneInput*& real_;
    PushTimes& times_;
};

// The viewer's window controller, with the scene build timed.
class TimingController : public ModelController {
public:
    TimingController(std::unique_ptr<LumaroamController> real, PushTimes& times)
        : real_(std::move(real)), times_(times), input_(realInput_, times) {}

    SceneInput* sceneInput() override {
        realInput_ = real_->sceneInput();  // a reload changes it
        return &input_;
    }
    // The scene is built on the renderer's queue; the bench waits for it here (a real viewer goes
    // on serving calls meanwhile), so that the built scene is timed exactly.
    void prepareRendering() override {
        times_.prepareStart = Clock::now();
        real_->prepareRendering();
        times_.prepareEnd = Clock::now();
        RendererTestSeam::WaitForScene(*real_->renderer());
        times_.built = Clock::now();
    }
    void showMessage(const QString& m) override { real_->showMessage(m); }
    void setProgress(double p) override { real_->setProgress(p); }
    void showWindow() override { real_->showWindow(); }
    void setModelName(const QString& n) override { real_->setModelName(n); }
    bool blockSUInput() const override { return real_->blockSUInput(); }
    void cameraFromPlugin(const wire::Camera& camera) override {
        real_->cameraFromPlugin(camera);
        times_.camera = Clock::now();
    }
    void backgroundFromPlugin(const wire::BackgroundSettings& s) override { real_->backgroundFromPlugin(s); }
    void takeOver(const PluginSettings& settings) override { real_->takeOver(settings); }
    void textureReport(std::function<void(const TextureReport&)> done) override {
        real_->textureReport(std::move(done));
    }

private:
    std::unique_ptr<LumaroamController> real_;
    PushTimes& times_;
    SceneInput* realInput_ = nullptr;
    TimingInput input_;
};

// Seconds to move `bytes` through a Unix socket pair in 32 MiB writes, read into one reused
// 1 MiB buffer, or with `fresh` into newly mapped memory of the whole size (a receiver that keeps
// the bytes needs fresh memory; on a machine where first touching a page is slow that is the
// floor), prefaulted on `pool` as the renderer prefaults its mesh arrays unless it is null.
double RawSocketSeconds(size_t bytes, bool fresh, WorkerPool* pool) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return -1;
    const size_t chunk = 32u << 20;
    std::vector<char> data(std::min(bytes, chunk), 'x');
    const auto start = Clock::now();
    std::thread writer([&] {
        size_t left = bytes;
        while (left > 0) {
            const ssize_t n = write(fds[0], data.data(), std::min(left, data.size()));
            if (n <= 0)
                break;
            left -= size_t(n);
        }
    });
    std::vector<char> in(1 << 20);
    char* kept = fresh ? static_cast<char*>(
                             mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
                       : nullptr;
    if (kept == MAP_FAILED)
        kept = nullptr;
    if (kept && pool)
        PrefaultForWriting(kept, bytes, pool);
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = kept ? read(fds[1], kept + got, std::min<size_t>(bytes - got, 1 << 20))
                               : read(fds[1], in.data(), in.size());
        if (n <= 0)
            break;
        got += size_t(n);
    }
    writer.join();
    const double seconds = Seconds(start, Clock::now());
    if (kept)
        munmap(kept, bytes);
    close(fds[0]);
    close(fds[1]);
    return seconds;
}

// Microseconds of a 64-byte request and its answer over a Unix socket pair.
double RawRoundTripMicros(int rounds) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return -1;
    std::thread echo([&] {
        char b[64];
        for (int i = 0; i < rounds; ++i) {
            if (read(fds[1], b, sizeof b) != sizeof b)
                break;
            if (write(fds[1], b, sizeof b) != sizeof b)
                break;
        }
    });
    char b[64] = {};
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (write(fds[0], b, sizeof b) != sizeof b || read(fds[0], b, sizeof b) != sizeof b)
            break;
    }
    const double us = Seconds(start, Clock::now()) * 1e6 / rounds;
    echo.join();
    close(fds[0]);
    close(fds[1]);
    return us;
}

void PrintSpread(const char* what, const std::vector<double>& seconds) {
    const Spread s = SpreadOf(seconds);
    std::printf("  %-34s min %8.4f  median %8.4f  max %8.4f s  (%zu runs)\n", what, s.min, s.median, s.max,
                seconds.size());
}

double PeakGiB(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / (1024.0 * 1024.0);
}

class Bench {
public:
    Bench(LRServerObject& server, UserDefaults& defaults, const QTemporaryDir& home)
        : server_(server), home_(home) {
        server.setControllerFactory(
            [this, &defaults](DocumentHandle document, const PluginSettings& settings) {
                times_.handshake = Clock::now();
                return std::make_unique<TimingController>(
                    std::make_unique<LumaroamController>(std::move(document), settings, defaults), times_);
            });
    }

    // One push of a generated model; false when it did not arrive.
    bool push(size_t triangles, bool byteArrays, PushTimes* times) {
        times_ = {};
        const QString guid = QStringLiteral("bench-%1").arg(++runs_);
        QProcess plugin;
        plugin.setProcessEnvironment(PluginEnvironment(home_));
        QStringList arguments = {"--generate-triangles", QString::number(triangles), "--guid", guid,
                                 "--quit-after-upload"};
        if (byteArrays)
            arguments << "--byte-arrays";
        plugin.start(QStringLiteral(LR_PLUGIN_PATH), arguments);
        RunUntil(
            [&] { return times_.camera != Clock::time_point{} || plugin.state() == QProcess::NotRunning; },
            20 * 60 * 1000);
        const bool arrived = times_.camera != Clock::time_point{};
        if (!arrived)
            std::fprintf(stderr, "bench_service_push: the model did not arrive: %s\n",
                         plugin.readAllStandardError().constData());
        *times = times_;
        RunUntil([&] { return plugin.state() == QProcess::NotRunning; }, 60000);
        // Let the model go before the next run: the window, renderer and scene.
        server_.closeDocument(guid);
        RunUntil([&] { return !server_.controllerForModel(guid) && server_.closingCount() == 0; }, 10000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return arrived;
    }

private:
    LRServerObject& server_;
    const QTemporaryDir& home_;
    PushTimes times_;
    int runs_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = qEnvironmentVariable("LR_BENCH_SMOKE") == QLatin1String("1");
    const std::vector<size_t> sizes =
        smoke ? std::vector<size_t>{20000} : std::vector<size_t>{1000000, 10000000};
    const int rounds = smoke ? 50 : 2000;

    // A private bus, a private home and no display.
    PrivateSessionBus bus;
    if (!bus.Start("bench_service_push"))
        return 1;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    UserDefaults defaults(home.filePath("defaults.plist"));
    AppDelegate delegate(defaults);
    QString error;
    if (!delegate.applicationDidFinishLaunching(&error)) {
        std::fprintf(stderr, "bench_service_push: %s\n", qPrintable(error));
        return 1;
    }
    LRServerObject& server = LRServerObject::sharedServerObject();
    Bench bench(server, defaults, home);

    // The pool that prepares the raw side's fresh memory, as the renderer's pool does its arrays.
    WorkerPool pool(std::clamp(int(std::thread::hardware_concurrency()), 1, 32));
    enum Raw {
        kReused,
        kFresh,
        kFreshFaulting,
        kRawKinds
    };
    const char* rawNames[kRawKinds] = {"raw: into a reused buffer", "raw: into fresh memory, prefaulted",
                                       "raw: into fresh memory, faulting"};

    for (size_t triangles : sizes) {
        const int runs = smoke ? 1 : (triangles >= 10000000 ? 3 : 5);
        std::vector<double> transfer, byteTransfer, toBuilt, build, rawAll[kRawKinds];
        // Per run: the raw median of that run's repeats over the push's time, so ratios pair
        // interleaved runs.
        std::vector<double> ratio[kRawKinds], endToEndRatio[kRawKinds];
        size_t bytes = 0, faces = 0, byteArrayBytes = 0;
        for (int run = 0; run < runs; ++run) {
            PushTimes t;
            if (!bench.push(triangles, false, &t))
                return 1;
            transfer.push_back(Seconds(t.firstInput, t.lastArray));
            toBuilt.push_back(Seconds(t.firstInput, t.built));
            build.push_back(Seconds(t.prepareStart, t.built));
            bytes = t.arrayBytes;
            faces = t.faces;
            // The byte-array path for comparison, where it takes seconds rather than minutes.
            if (triangles <= 1000000) {
                PushTimes b;
                if (!bench.push(triangles, true, &b))
                    return 1;
                byteTransfer.push_back(Seconds(b.firstInput, b.lastArray));
                byteArrayBytes = b.arrayBytes;
            }
            for (int kind = 0; kind < kRawKinds; ++kind) {
                std::vector<double> repeats;
                const auto start = Clock::now();
                do
                    repeats.push_back(kind == kFreshFaulting
                                          ? RawSocketSeconds(bytes, true, nullptr)
                                          : RawSocketSeconds(bytes, kind == kFresh, &pool));
                while (Seconds(start, Clock::now()) < 0.5);
                rawAll[kind].insert(rawAll[kind].end(), repeats.begin(), repeats.end());
                const double median = SpreadOf(repeats).median;
                ratio[kind].push_back(median / transfer.back());
                endToEndRatio[kind].push_back(median / toBuilt.back());
            }
        }
        const double mb = double(bytes) / 1e6;
        std::printf("model push into the viewer: %zu triangles, %.1f MB of faces and vertices\n", faces, mb);
        PrintSpread("sealed arrays: first call to mesh", transfer);
        PrintSpread("sealed: first call to built scene", toBuilt);
        PrintSpread("viewer's own scene build", build);
        if (!byteTransfer.empty()) {
            std::printf("  (byte arrays: %.1f MB)\n", double(byteArrayBytes) / 1e6);
            PrintSpread("byte arrays: first call to mesh", byteTransfer);
        }
        for (int kind = 0; kind < kRawKinds; ++kind)
            PrintSpread(rawNames[kind], rawAll[kind]);
        std::printf("  throughput (medians): sealed %.1f MB/s", mb / SpreadOf(transfer).median);
        if (!byteTransfer.empty())
            std::printf(", byte arrays %.1f MB/s",
                        double(byteArrayBytes) / 1e6 / SpreadOf(byteTransfer).median);
        for (int kind = 0; kind < kRawKinds; ++kind)
            std::printf(", %s %.1f MB/s",
                        kind == kReused  ? "raw reused"
                        : kind == kFresh ? "raw fresh"
                                         : "raw faulting",
                        mb / SpreadOf(rawAll[kind]).median);
        std::printf("\n  ratio sealed/raw (per run, min/median/max):\n");
        for (int kind = 0; kind < kRawKinds; ++kind) {
            const Spread r = SpreadOf(ratio[kind]), e = SpreadOf(endToEndRatio[kind]);
            std::printf("    %-38s to mesh %.3f / %.3f / %.3f   to built scene %.3f / %.3f / %.3f\n",
                        rawNames[kind], r.min, r.median, r.max, e.min, e.median, e.max);
        }
        std::printf("  peak resident memory: viewer %.2f GiB, largest plug-in %.2f GiB\n",
                    PeakGiB(RUSAGE_SELF), PeakGiB(RUSAGE_CHILDREN));
        std::fflush(stdout);
    }

    // Round trip of a small call from another connection: the progress notice of an open model.
    QDBusConnection caller =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"));
    QDBusMessage call = QDBusMessage::createMethodCall(LRServiceName(), QLatin1String(kServerObjectPath),
                                                       QStringLiteral("org.lumaroam.LRServerProtocol_V1"),
                                                       QStringLiteral("modelSetProgress"));
    call << QStringLiteral("no-such-model") << 0.5;
    CallAndWait(caller, call);  // warm up
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        CallAndWait(caller, call);
    const double callMicros = Seconds(start, Clock::now()) * 1e6 / rounds;
    const double rawMicros = RawRoundTripMicros(rounds);
    std::printf("small call round trip (%d calls)\n", rounds);
    std::printf("  service  %8.1f us\n  raw unix %8.1f us\n  ratio service/raw %.1f\n", callMicros, rawMicros,
                callMicros / rawMicros);

    server.unpublish();
    return 0;
}
