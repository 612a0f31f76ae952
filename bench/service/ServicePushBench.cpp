// Model push through the service against a raw Unix-socket transfer of the same bytes, and the
// round trip of a small call against a raw socket ping-pong, all in one run on a private bus.
// LR_BENCH_SMOKE=1 uses a tiny model and few round trips.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "service/DBusCallWait.h"
#include "service/LRServerObject.h"
#include "service/SceneInput.h"
#include "service/ServiceNames.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts what arrives; the service's checks and copies are all part of the measured path.
class CountingInput : public SceneInput {
public:
    size_t bytes = 0, faces = 0;
    bool built = false;
    Clock::time_point firstCall{}, camera{};

    void touch() {
        if (firstCall == Clock::time_point{})
            firstCall = Clock::now();
    }
    bool isSceneBuilt() const override { return built; }
    int materialCount() const override { return materials; }
    int appendMaterial(const wire::MaterialInfo&, bool, const char*) override {
        touch();
        return materials++;
    }
    void appendFaces(int vertexCount, const wire::ModelVertex*, int faceCount,
                     const wire::ModelFace*) override {
        touch();
        bytes += size_t(vertexCount) * 40 + size_t(faceCount) * 16;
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
    void render(const wire::Camera&) override { camera = Clock::now(); }

private:
    int materials = 0;
};

class BenchController : public ModelController {
public:
    CountingInput input;
    SceneInput* sceneInput() override { return &input; }
    void prepareRendering() override { input.built = true; }
    void showMessage(const QString&) override {}
    void setProgress(double) override {}
    void showWindow() override {}
    void setModelName(const QString&) override {}
    bool blockSUInput() const override { return false; }
    void cameraFromPlugin(const wire::Camera& camera) override { input.render(camera); }
    void backgroundFromPlugin(const wire::BackgroundSettings&) override {}
    void adoptDocument(std::shared_ptr<LRDocument>, const PluginSettings&) override {}
};

// Seconds to move `bytes` through a Unix socket pair in 32 MiB writes.
double RawSocketSeconds(size_t bytes) {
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
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = read(fds[1], in.data(), in.size());
        if (n <= 0)
            break;
        got += size_t(n);
    }
    writer.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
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
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
    echo.join();
    close(fds[0]);
    close(fds[1]);
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = qEnvironmentVariable("LR_BENCH_SMOKE") == QLatin1String("1");
    const size_t triangles = smoke ? 20000 : 1000000;
    const int rounds = smoke ? 50 : 2000;

    // A private bus for the run.
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
    if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) {
        std::fprintf(stderr, "bench_service_push: cannot start dbus-daemon\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", daemon.readLine().trimmed());

    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    LRServerObject server;
    BenchController* controller = nullptr;
    server.setControllerFactory([&](std::shared_ptr<LRDocument>, const PluginSettings&) {
        auto c = std::make_unique<BenchController>();
        controller = c.get();
        return c;
    });
    QString error;
    if (!server.publish(bus, &error)) {
        std::fprintf(stderr, "bench_service_push: %s\n", qPrintable(error));
        return 1;
    }

    QTemporaryDir home;
    QProcess plugin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    plugin.setProcessEnvironment(env);
    QStringList arguments = {"--generate-triangles", QString::number(triangles), "--quit-after-upload"};
    if (!qEnvironmentVariableIsEmpty("LR_BENCH_CHUNK_BYTES"))
        arguments << "--chunk-bytes" << qEnvironmentVariable("LR_BENCH_CHUNK_BYTES");
    plugin.start(QStringLiteral(LR_PLUGIN_PATH), arguments);
    {
        // Sleep in the event loop until the first camera arrives or the plug-in ends.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if ((controller && controller->input.camera != Clock::time_point{}) ||
                plugin.state() == QProcess::NotRunning)
                loop.quit();
        });
        check.start(5);
        loop.exec();
    }
    if (!controller || controller->input.camera == Clock::time_point{}) {
        std::fprintf(stderr, "bench_service_push: the model did not arrive: %s\n",
                     plugin.readAllStandardError().constData());
        return 1;
    }
    const CountingInput& in = controller->input;
    const double pushSeconds = std::chrono::duration<double>(in.camera - in.firstCall).count();
    const double rawSeconds = RawSocketSeconds(in.bytes);
    const double mb = double(in.bytes) / 1e6;
    std::printf("model push: %zu triangles, %.1f MB of faces and vertices\n", in.faces, mb);
    std::printf("  service  %8.1f MB/s (%.3f s)\n", mb / pushSeconds, pushSeconds);
    std::printf("  raw unix %8.1f MB/s (%.3f s)\n", mb / rawSeconds, rawSeconds);
    std::printf("  ratio service/raw %.3f\n", rawSeconds / pushSeconds);
    plugin.waitForFinished(10000);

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
    const double callMicros =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
    const double rawMicros = RawRoundTripMicros(rounds);
    std::printf("small call round trip (%d calls)\n", rounds);
    std::printf("  service  %8.1f us\n  raw unix %8.1f us\n  ratio service/raw %.1f\n", callMicros, rawMicros,
                callMicros / rawMicros);

    server.unpublish();
    daemon.terminate();
    daemon.waitForFinished(2000);
    return 0;
}
