// The handshake and upload of the sample house by the reference plug-in while stuck peers hold
// handshakes that never complete, against the same upload with no stuck peer, interleaved in one
// run on a private bus. Each run starts the plug-in and ends at its first camera; both sides start
// it the same way. LR_BENCH_SMOKE=1 runs each side once.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "PluginEnvironment.h"
#include "PrivateBus.h"
#include "service/DBusDispatchObject.h"
#include "service/LRServerObject.h"
#include "service/SceneInput.h"
#include "service/ServiceNames.h"

namespace {

using Clock = std::chrono::steady_clock;

// Scene sink that only counts: faces add up, each material gets the next index, and the camera
// flag is the signal that ends a timed run.
class CountingInput : public SceneInput {
public:
    size_t faces = 0;
    int materials = 0;
    bool built = false, camera = false;

    bool isSceneBuilt() const override { return built; }
    int materialCount() const override { return materials; }
    int appendMaterial(const wire::MaterialInfo&, bool, const char*) override { return materials++; }
    void appendFaces(int, const wire::ModelVertex*, int faceCount, const wire::ModelFace*) override {
        faces += size_t(faceCount);
    }
    void startMesh() override {}
    void endMesh() override {}
    void startBillboard() override {}
    void endBillboard(const Vec3&, const Vec3&) override {}
    void appendOmniLight(const Vec3&, const Vec3&) override {}
    void appendSpotLight(const Vec3&, const Vec3&, const Vec3&, float, float) override {}
    void appendLEMLight(const Vec3&, int, const float*) override {}
    void setBackgroundSettings(const wire::BackgroundSettings&) override {}
    // The first camera marks the upload as complete; upload() polls this flag.
    void render(const wire::Camera&) override { camera = true; }
};

// The controller the server gets from the factory in main: prepareRendering marks the scene built,
// and a camera sent by the plug-in is passed to the counting input's render.
class BenchController : public ModelController {
public:
    CountingInput input;
    SceneInput* sceneInput() override { return &input; }
    bool blockSUInput() const override { return false; }
    void prepareRendering() override { input.built = true; }
    void showMessage(const QString&) override {}
    void setProgress(double) override {}
    void showWindow() override {}
    void setModelName(const QString&) override {}
    void cameraFromPlugin(const wire::Camera& camera) override { input.render(camera); }
    void backgroundFromPlugin(const wire::BackgroundSettings&) override {}
    void takeOver(const PluginSettings&) override {}
    // Answers at once with an empty report, so no texture work enters the timing.
    void textureReport(std::function<void(const TextureReport&)> done) override { done({}); }
};

// A peer on its own connection whose client object takes every call and never answers.
class StuckPeer {
public:
    // Each peer opens its own named connection, so it is a separate client on the bus. It serves
    // every method of the client table at /stuck with a delayed answer that is never sent. It then
    // asks the server for a handshake with client version 2 and that object as its client.
    explicit StuckPeer(const QString& name)
        : name_(name)
        , connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
        , object_(ClientIntrospectionXml()) {
        for (const auto& m : object_.table().methods())
            object_.handle(m.member, [](const QDBusMessage&) { return DBusAnswer::Delayed(); });
        connection_.registerVirtualObject(QStringLiteral("/stuck"), &object_, QDBusConnection::SingleNode);
        QDBusMessage call = QDBusMessage::createMethodCall(LRServiceName(), QLatin1String(kServerObjectPath),
                                                           QString(), "modelInitRendererForClientVersion");
        call.setArguments(
            {QStringLiteral("stuck-%1").arg(name), QVariant::fromValue(QDBusObjectPath("/stuck")), 2u});
        // The pending reply is dropped; the timeout of 24 x 3600 x 1000 = 86,400,000 ms keeps the
        // call open far longer than any run.
        connection_.asyncCall(call, 24 * 3600 * 1000);
    }
    // Releases the object and the named connection; once the peers are cleared, main waits for the
    // server's pending handshakes to fall back to zero.
    ~StuckPeer() {
        connection_.unregisterObject(QStringLiteral("/stuck"));
        QDBusConnection::disconnectFromBus(name_);
    }

private:
    QString name_;
    QDBusConnection connection_;
    DBusDispatchObject object_;
};

// Processes events, waiting up to 5 ms each time for more, until done() holds or the deadline
// passes; it returns done() at the end, so false means a timeout.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = qEnvironmentVariable("LR_BENCH_SMOKE") == QLatin1String("1");
    const int runs = smoke ? 1 : 7;
    // One fewer than the bound, so that the honest plug-in's handshake is still taken.
    const int stuckPeers = ServiceLimits{}.handshakes - 1;

    // Started before the server publishes, because Start sets the session bus address that
    // QDBusConnection::sessionBus() then connects to.
    PrivateSessionBus bus;
    if (!bus.Start("bench_service_stuck_peer"))
        return 1;

    QCoreApplication app(argc, argv);
    LRServerObject server;
    BenchController* controller = nullptr;
    // Keeps a raw pointer to the controller it hands to the server, so upload() can read its
    // counters.
    server.setControllerFactory([&](DocumentHandle, const PluginSettings&) {
        auto c = std::make_unique<BenchController>();
        controller = c.get();
        return c;
    });
    QString error;
    if (!server.publish(QDBusConnection::sessionBus(), &error)) {
        std::fprintf(stderr, "bench_service_stuck_peer: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir home;

    // Seconds from the plug-in's start to its first camera; negative when the model did not come.
    auto upload = [&](int run) -> double {
        // Cleared first, so that a controller from an earlier run cannot end this run's wait.
        controller = nullptr;
        QProcess plugin;
        plugin.setProcessEnvironment(PluginEnvironment(home));
        const auto start = Clock::now();
        // Each run uses its own document id: round i uses house-2i alone and house-(2i+1) beside
        // the peers, so round 1 uses house-2 and house-3. The same id is closed after the run.
        plugin.start(QStringLiteral(LR_PLUGIN_PATH), {"--guid", QStringLiteral("house-%1").arg(run)});
        // Ends on the first camera or on the plug-in's exit, after at most 60 s; the time is taken
        // either way.
        WaitUntil(
            [&] {
                return (controller && controller->input.camera) || plugin.state() == QProcess::NotRunning;
            },
            60000);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const bool arrived = controller && controller->input.camera;
        const size_t faces = controller ? controller->input.faces : 0;
        plugin.kill();
        plugin.waitForFinished(5000);
        server.closeDocument(QStringLiteral("house-%1").arg(run));
        if (!arrived) {
            std::fprintf(stderr, "bench_service_stuck_peer: the model did not arrive: %s\n",
                         plugin.readAllStandardError().constData());
            return -1;
        }
        std::printf("  run %d: %zu faces, %.4f s\n", run, faces, seconds);
        return seconds;
    };

    std::vector<double> alone, beside;
    for (int i = 0; i < runs; ++i) {
        std::printf("without stuck peers\n");
        // Within a round the run without peers always goes first; the peers are started only after
        // it.
        const double a = upload(2 * i);
        std::printf("with %d stuck peers holding a handshake each\n", stuckPeers);
        std::vector<std::unique_ptr<StuckPeer>> stuck;
        for (int s = 0; s < stuckPeers; ++s)
            stuck.push_back(std::make_unique<StuckPeer>(QStringLiteral("stuck%1x%2").arg(i).arg(s)));
        // Timing starts only once the server counts every stuck handshake, or after 10 s.
        WaitUntil([&] { return server.pendingHandshakes() == stuckPeers; }, 10000);
        const double b = upload(2 * i + 1);
        stuck.clear();
        // The next round's lone run must start with no handshake left over from these peers.
        WaitUntil([&] { return server.pendingHandshakes() == 0; }, 10000);
        if (a < 0 || b < 0)
            return 1;
        alone.push_back(a);
        beside.push_back(b);
    }
    // Sorted so that front, middle and back give min, median and max: with 7 runs the median is
    // element 3, and with one run all three are the same value.
    std::sort(alone.begin(), alone.end());
    std::sort(beside.begin(), beside.end());
    auto report = [](const char* what, const std::vector<double>& v) {
        std::printf("%-28s min %.4f  median %.4f  max %.4f s (%zu runs)\n", what, v.front(), v[v.size() / 2],
                    v.back(), v.size());
    };
    report("sample house alone", alone);
    report("beside stuck handshakes", beside);
    // For example, medians of 0.60 s beside and 0.50 s alone give 1.200.
    std::printf("ratio of medians (aim <= 1.2): %.3f\n", beside[beside.size() / 2] / alone[alone.size() / 2]);
    return 0;
}
