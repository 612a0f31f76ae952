// Bulk arrays as sealed memfds on a private bus: what arrives, which descriptors are refused, that
// a call the viewer will not take costs no mapping, and that a plug-in dying with descriptors in
// flight leaves no descriptor open in the viewer. Also how long a plug-in's shown texts may be.

#include <gtest/gtest.h>

#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "ScanQueueHold.h"
#include "service/SceneInputCheck.h"
#include "PluginEnvironment.h"
#include "ServiceTestHost.h"
#include "service/SealedMemfd.h"

namespace {

constexpr int kAllSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// A memfd holding `bytes` with `seals` added; the caller owns it.
int Memfd(const QByteArray& bytes, int seals) {
    const int fd = memfd_create("test-array", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    if (seals) {
        EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
    }
    return fd;
}

// Hands fd over to a D-Bus argument.
QVariant Argument(int fd) {
    QDBusUnixFileDescriptor d;
    d.giveFileDescriptor(fd);
    return QVariant::fromValue(d);
}

// A sparse sealed memfd of `count` zero faces (each on vertex 0 with material 0), the last one bad
// when asked: it costs its sender nothing, and reading it whole costs the viewer.
QVariant SparseFaces(uint count, bool badLast) {
    const int fd = memfd_create("sparse-faces", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(ftruncate(fd, off_t(count) * off_t(sizeof(wire::ModelFace))), 0);
    if (badLast) {
        const wire::ModelFace bad{{0, 0, -1}, 0};
        EXPECT_EQ(pwrite(fd, &bad, sizeof bad, off_t(count - 1) * off_t(sizeof bad)), off_t(sizeof bad));
    }
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, kAllSeals), 0);
    return Argument(fd);
}

int OpenDescriptorCount() {
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

std::vector<wire::ModelVertex> GridVertices(int n) {
    std::vector<wire::ModelVertex> v(static_cast<size_t>(n));
    std::memset(v.data(), 0, v.size() * sizeof v[0]);
    for (int i = 0; i < n; ++i) {
        v[size_t(i)].position[0] = float(i);
        v[size_t(i)].position[1] = float(i % 7);
        v[size_t(i)].normal[2] = 1;
        v[size_t(i)].frontUV[0] = 0.25f * float(i);
    }
    return v;
}

// The process's open-file soft limit set for a scope, then restored.
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t soft) {
        EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// Hands its recorded scene input to the fixture when the service discards the model, so that a
// test can still read what was served after the plug-in went away.
class KeepingController : public TestController {
public:
    KeepingController(DocumentHandle document, std::vector<std::unique_ptr<RecordingSceneInput>>& kept)
        : TestController(std::move(document)), kept_(kept) {}
    ~KeepingController() override { kept_.push_back(std::move(input)); }

private:
    std::vector<std::unique_ptr<RecordingSceneInput>>& kept_;
};

class SealedArrays : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureCoreApplication();
        serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        ASSERT_TRUE(serverBus.isConnected()) << "no session bus: run under dbus-run-session";
        startServer();
        client = std::make_unique<FakePlugin>(QStringLiteral("client"));
        client->viewer = serverBus;
        ASSERT_TRUE(client->connection.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing);
    }

    void TearDown() override {
        client.reset();
        server.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    void startServer() {
        server.reset();
        server = std::make_unique<LRServerObject>();
        server->setControllerFactory([this](DocumentHandle document, const PluginSettings&) {
            auto controller = std::make_unique<KeepingController>(std::move(document), keptInputs);
            controllers.push_back(controller.get());
            inputs.push_back(controller->input.get());
            return controller;
        });
        QString error;
        ASSERT_TRUE(server->publish(serverBus, &error)) << error.toStdString();
    }

    // A model with one material and a mesh started, ready for faces.
    TestController* openMesh() {
        EXPECT_EQ(client->handshake(QStringLiteral("M1")), 1);
        auto* c = static_cast<TestController*>(server->openController(QStringLiteral("M1")));
        EXPECT_TRUE(c);
        EXPECT_TRUE(ok(call("modelAppendMaterial", {"M1", wire::Pack(TestMaterial())})));
        EXPECT_TRUE(ok(call("startMeshWithModel", {"M1"})));
        return c;
    }

    // Another connection of this process ("hostile-<i>") with model H<i> open and a mesh started,
    // appended to peers.
    void openHostileMesh(std::vector<std::unique_ptr<FakePlugin>>& peers, int i) {
        auto& p = peers.emplace_back(std::make_unique<FakePlugin>(QStringLiteral("hostile-%1").arg(i)));
        p->viewer = serverBus;
        const QString model = QStringLiteral("H%1").arg(i);
        ASSERT_EQ(p->handshake(model), 1);
        ASSERT_TRUE(ok(p->callServer("modelAppendMaterial", {model, wire::Pack(TestMaterial())})));
        ASSERT_TRUE(ok(p->callServer("startMeshWithModel", {model})));
    }

    QDBusMessage call(const QString& member, const QVariantList& args) {
        return client->callServer(member, args);
    }
    static bool ok(const QDBusMessage& m) { return m.type() == QDBusMessage::ReplyMessage; }

    QDBusMessage sealedFaces(const QVariant& faces, uint faceCount, const QVariant& vertices,
                             uint vertexCount) {
        return call("modelAppendSealedFacesFaceCountVerticesVertexCount",
                    {"M1", faces, faceCount, vertices, vertexCount});
    }

    QTemporaryDir home;
    QDBusConnection serverBus{QString()};
    // Before the server, which may still hold controllers that hand their inputs over here.
    std::vector<std::unique_ptr<RecordingSceneInput>> keptInputs;
    std::unique_ptr<LRServerObject> server;
    std::unique_ptr<FakePlugin> client;
    std::vector<TestController*> controllers;  // gone once the service discards their model
    std::vector<RecordingSceneInput*> inputs;  // theirs, valid until the fixture ends
};

TEST_F(SealedArrays, RecordsArriveAsSent) {
    TestController* c = openMesh();
    const std::vector<wire::ModelVertex> vertices = GridVertices(300);
    std::vector<wire::ModelFace> faces;
    for (int i = 0; i + 2 < 300; ++i)
        faces.push_back({{i, i + 1, i + 2}, 0});
    ASSERT_TRUE(ok(sealedFaces(Argument(Memfd(PackFaces(faces), kAllSeals)), uint(faces.size()),
                               Argument(Memfd(PackVertices(vertices), kAllSeals)), 300u)));
    ASSERT_EQ(c->input->faces.size(), faces.size());
    ASSERT_EQ(c->input->vertices.size(), vertices.size());
    EXPECT_EQ(PackFaces(c->input->faces), PackFaces(faces));
    EXPECT_EQ(PackVertices(c->input->vertices), PackVertices(vertices));

    // Light-emitting triangles: 9 floats each.
    std::vector<float> lem(9 * 4);
    for (size_t i = 0; i < lem.size(); ++i)
        lem[i] = 0.5f * float(i);
    const QByteArray lemBytes(reinterpret_cast<const char*>(lem.data()), qsizetype(lem.size() * 4));
    ASSERT_TRUE(ok(call("modelAppendLEMLightWithColorTriangleCountSealedVertices",
                        {"M1", wire::PackVec3({1, 1, 1}), 4u, Argument(Memfd(lemBytes, kAllSeals))})));
    EXPECT_EQ(c->input->lemVertices, lem);

    // Empty arrays need no mapping.
    EXPECT_TRUE(ok(sealedFaces(Argument(Memfd({}, kAllSeals)), 0u, Argument(Memfd({}, kAllSeals)), 0u)));
}

TEST_F(SealedArrays, UnsafeDescriptorsAreRefusedAndChangeNothing) {
    TestController* c = openMesh();
    const QByteArray face = PackFaces({{{0, 1, 2}, 0}});
    const QByteArray vertices = PackVertices(TriangleVertices());
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(face);
    file.flush();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    close(pipeFds[1]);

    struct Case {
        const char* name;
        int facesFd;                 // in the faces slot; the vertices are sound
        const char* expectedReason;  // part of the D-Bus error text
    };
    const Case cases[] = {
        {"unsealed", Memfd(face, 0), "not sealed against: write, shrink, grow, seal"},
        {"resizable", Memfd(face, F_SEAL_WRITE | F_SEAL_SEAL), "not sealed against: shrink, grow"},
        {"writable", Memfd(face, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), "not sealed against: write"},
        {"too small", Memfd(face.left(15), kAllSeals), "holds 15 bytes, 16 announced"},
        {"too large", Memfd(face + face, kAllSeals), "holds 32 bytes, 16 announced"},
        {"regular file", dup(file.handle()), "not a memfd"},
        {"pipe", pipeFds[0], "not a memfd"},
        {"bad index", Memfd(PackFaces({{{0, 1, 3}, 0}}), kAllSeals), "vertex index 3"},
        {"unknown material", Memfd(PackFaces({{{0, 1, 2}, 5}}), kAllSeals), "names material 5"},
    };
    for (const Case& k : cases) {
        const QDBusMessage answer =
            sealedFaces(Argument(k.facesFd), 1u, Argument(Memfd(vertices, kAllSeals)), 3u);
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage) << k.name;
        EXPECT_EQ(answer.errorName(), "org.freedesktop.DBus.Error.InvalidArgs") << k.name;
        EXPECT_TRUE(answer.errorMessage().contains(QLatin1String(k.expectedReason)))
            << k.name << ": " << answer.errorMessage().toStdString();
    }
    // The vertices' descriptor is checked the same way.
    const QDBusMessage resizableVertices =
        sealedFaces(Argument(Memfd(face, kAllSeals)), 1u, Argument(Memfd(vertices, F_SEAL_WRITE)), 3u);
    EXPECT_TRUE(resizableVertices.errorMessage().startsWith("vertices: the memfd is not sealed"))
        << resizableVertices.errorMessage().toStdString();
    // Their numbers must be finite, and a bad face far into a large run is named by its number.
    std::vector<wire::ModelVertex> nanVertices = TriangleVertices();
    nanVertices[2].normal[1] = std::nanf("");
    const QDBusMessage nan = sealedFaces(Argument(Memfd(face, kAllSeals)), 1u,
                                         Argument(Memfd(PackVertices(nanVertices), kAllSeals)), 3u);
    EXPECT_TRUE(nan.errorMessage().contains("non-finite")) << nan.errorMessage().toStdString();
    std::vector<wire::ModelFace> run(9000, {{0, 1, 2}, 0});
    run[8500].indices[1] = -2;
    const QDBusMessage far = sealedFaces(Argument(Memfd(PackFaces(run), kAllSeals)), 9000u,
                                         Argument(Memfd(vertices, kAllSeals)), 3u);
    EXPECT_TRUE(far.errorMessage().contains("face 8500 has vertex index -2"))
        << far.errorMessage().toStdString();
    // And the light-emitting triangles'.
    const QDBusMessage shortLight =
        call("modelAppendLEMLightWithColorTriangleCountSealedVertices",
             {"M1", wire::PackVec3({1, 1, 1}), 2u, Argument(Memfd(QByteArray(36, '\0'), kAllSeals))});
    EXPECT_TRUE(shortLight.errorMessage().contains("holds 36 bytes, 72 announced"))
        << shortLight.errorMessage().toStdString();

    EXPECT_TRUE(c->input->faces.empty());
    EXPECT_TRUE(c->input->vertices.empty());
    EXPECT_TRUE(c->input->lemVertices.empty());
    EXPECT_EQ(c->input->calls, (std::vector<std::string>{"appendMaterial", "startMesh"}));
}

TEST(SealedMemfd, RefusesClosedAbsentAndOversizedDescriptors) {
    QString error;
    const int fd = Memfd(QByteArray(16, 'x'), kAllSeals);
    ASSERT_TRUE(SealedMemfd::Map(fd, 16, &error)) << error.toStdString();
    EXPECT_FALSE(SealedMemfd::Map(fd, kMaxSealedArrayBytes + 1, &error));
    EXPECT_TRUE(error.contains("above the limit")) << error.toStdString();
    close(fd);
    EXPECT_FALSE(SealedMemfd::Map(fd, 16, &error));
    EXPECT_EQ(error, "the descriptor is not open");
    EXPECT_FALSE(SealedMemfd::Map(-1, 0, &error));
    EXPECT_EQ(error, "the descriptor is not open");
}

TEST(SealedMemfd, MappingShowsTheSealedBytesReadOnly) {
    QByteArray bytes(3 * 4096 + 5, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    const int fd = Memfd(bytes, kAllSeals);
    QString error;
    auto mapped = SealedMemfd::Map(fd, size_t(bytes.size()), &error);
    close(fd);  // the mapping outlives the descriptor
    ASSERT_TRUE(mapped) << error.toStdString();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mapped->data()) % 4096, 0u);
    EXPECT_EQ(mapped->bytes(), bytes);
}

// The reference plug-in sends its large face runs as sealed memfds: with the byte-array call
// refused by the viewer, the whole model still arrives, exactly as the byte-array upload sends it.
TEST_F(SealedArrays, PluginSendsTheSameModelAsWithByteArrays) {
    auto run = [&](const QStringList& extra) {
        QProcess plugin;
        plugin.setProcessEnvironment(PluginEnvironment(home));
        plugin.start(
            QStringLiteral(LR_PLUGIN_PATH),
            QStringList{"--generate-triangles", "20000", "--chunk-bytes", "200000", "--quit-after-upload"} +
                extra);
        EXPECT_TRUE(WaitUntil([&] { return plugin.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(plugin.exitCode(), 0) << plugin.readAllStandardError().toStdString();
        return QString::fromUtf8(plugin.readAllStandardOutput());
    };
    server->handle(QStringLiteral("modelAppendFacesFaceCountVerticesVertexCount"), [](const QDBusMessage&) {
        return DBusAnswer::Error(QStringLiteral("byte arrays are switched off in this test"));
    });
    EXPECT_TRUE(run({}).contains(", 0 refused"));
    ASSERT_EQ(controllers.size(), 1u);
    const RecordingSceneInput sealed = *controllers[0]->input;
    EXPECT_GE(sealed.faces.size(), 19000u);

    startServer();  // with the byte-array call back
    EXPECT_TRUE(run({"--byte-arrays"}).contains(", 0 refused"));
    ASSERT_EQ(controllers.size(), 2u);
    const RecordingSceneInput& bytes = *controllers[1]->input;
    EXPECT_EQ(PackFaces(bytes.faces), PackFaces(sealed.faces));
    EXPECT_EQ(PackVertices(bytes.vertices), PackVertices(sealed.vertices));
    EXPECT_EQ(bytes.calls, sealed.calls);
}

TEST_F(SealedArrays, PluginDyingWithDescriptorsInFlightLeavesNoneOpen) {
    const int before = OpenDescriptorCount();
    {
        QProcess plugin;
        plugin.setProcessEnvironment(PluginEnvironment(home));
        // Handshake, message, material, mesh start, then sealed face runs with several unanswered
        // when the plug-in exits.
        plugin.start(QStringLiteral(LR_PLUGIN_PATH), {"--generate-triangles", "200000", "--chunk-bytes",
                                                      "300000", "--exit-after-calls", "12"});
        ASSERT_TRUE(WaitUntil([&] { return plugin.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(plugin.exitCode(), 3) << plugin.readAllStandardError().toStdString();
    }
    ASSERT_EQ(controllers.size(), 1u);
    // The calls sent before the exit are served; their descriptors are closed after each.
    // The plug-in's exit discards the model and its controller: read what was served from its input.
    EXPECT_TRUE(WaitUntil([&] { return inputs[0]->count("appendFaces") >= 5; }));
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() == before; }))
        << OpenDescriptorCount() << " descriptors open, " << before << " before";
}

TEST_F(SealedArrays, RefusedCallsMapNothing) {
    // A small budget, so that a large light passes it.
    ChangeLimits(*server, [](ServiceLimits& l) { l.model = SceneInputLimits{.bytes = 1 << 20}; });
    TestController* c = openMesh();
    FakePlugin other(QStringLiteral("other"));
    other.viewer = serverBus;
    ASSERT_EQ(other.handshake(QStringLiteral("M2")), 1);

    // A sparse 36 MiB array of a million light-emitting triangles: the sender pays nothing for it,
    // a mapping would make it resident here.
    constexpr uint kTriangles = 1u << 20;
    auto sparse = [] {
        const int fd = memfd_create("sparse-lights", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        EXPECT_EQ(ftruncate(fd, off_t(kTriangles) * wire::kLEMTriangleSize), 0);
        EXPECT_EQ(fcntl(fd, F_ADD_SEALS, kAllSeals), 0);
        return Argument(fd);
    };
    struct Case {
        const char* name;
        const FakePlugin* sender;
        const char* model;
        const char* expectedError;  // part of the D-Bus error text; null when the call does nothing
    };
    const Case cases[] = {
        {"unknown model", client.get(), "M9", nullptr},
        {"another plug-in's model", &other, "M1", "belongs to another connection"},
        {"over the model's budget", client.get(), "M1", "more than 1048576 bytes"},
    };
    for (const Case& k : cases) {
        const uint64_t mappings = SealedMemfd::MappingCount();
        const QDBusMessage answer =
            k.sender->callServer("modelAppendLEMLightWithColorTriangleCountSealedVertices",
                                 {k.model, wire::PackVec3({1, 1, 1}), kTriangles, sparse()});
        EXPECT_EQ(SealedMemfd::MappingCount(), mappings) << k.name;
        if (k.expectedError) {
            EXPECT_TRUE(answer.errorMessage().contains(QLatin1String(k.expectedError)))
                << k.name << ": " << answer.errorMessage().toStdString();
        } else {
            EXPECT_TRUE(ok(answer)) << k.name << ": " << answer.errorMessage().toStdString();
        }
    }
    // The other plug-in's model is closed to this one the same way, faces included.
    const uint64_t mappings = SealedMemfd::MappingCount();
    EXPECT_EQ(call("modelAppendSealedFacesFaceCountVerticesVertexCount",
                   {"M2", Argument(Memfd(PackFaces({{{0, 1, 2}, 0}}), kAllSeals)), 1u,
                    Argument(Memfd(PackVertices(TriangleVertices()), kAllSeals)), 3u})
                  .type(),
              QDBusMessage::ErrorMessage);
    EXPECT_TRUE(c->input->lemVertices.empty());
    EXPECT_TRUE(c->input->faces.empty());

    // The owner's call within the budget is mapped and arrives.
    const QByteArray light(9 * 4, '\0');
    ASSERT_TRUE(ok(call("modelAppendLEMLightWithColorTriangleCountSealedVertices",
                        {"M1", wire::PackVec3({1, 1, 1}), 1u, Argument(Memfd(light, kAllSeals))})));
    EXPECT_EQ(SealedMemfd::MappingCount(), mappings + 1);
    EXPECT_EQ(c->input->lemVertices.size(), 9u);
}

// A large light-emitting mesh is mapped and checked off the service's thread: another plug-in is
// answered while it is, and the sender's own later calls still come after it.
TEST_F(SealedArrays, BystanderIsAnsweredWhileALargeLightIsScanned) {
    TestController* c = openMesh();
    FakePlugin bystander(QStringLiteral("bystander"));
    bystander.viewer = serverBus;
    // The scan queue is held until the test lets it go (at the latest when it ends).
    ScanQueueHold hold(server->sealedScans());
    ASSERT_TRUE(hold.held());

    constexpr uint kTriangles = 1u << 18;  // 9 MiB
    const std::vector<float> lem(size_t(kTriangles) * 9, 0.25f);
    const QByteArray lemBytes(reinterpret_cast<const char*>(lem.data()), qsizetype(lem.size() * 4));
    QDBusPendingCall light = client->asyncCallServer(
        "modelAppendLEMLightWithColorTriangleCountSealedVertices",
        {"M1", wire::PackVec3({1, 1, 1}), kTriangles, Argument(Memfd(lemBytes, kAllSeals))});
    QDBusPendingCall omni =
        client->asyncCallServer("modelAppendOmniLightWithColorPosition",
                                {"M1", wire::PackVec3({1, 1, 1}), wire::PackVec3({0, 0, 1})});
    // The light waits for its scan, and the sender's next call behind it.
    ASSERT_TRUE(WaitUntil([&] { return server->waitingCalls() == 1; }));
    EXPECT_TRUE(ok(bystander.callServer("modelShowMessage", {"none", "hello"})));
    EXPECT_FALSE(light.isFinished());
    EXPECT_FALSE(omni.isFinished());
    EXPECT_EQ(c->input->calls, (std::vector<std::string>{"appendMaterial", "startMesh"}));

    hold.letGo();
    ASSERT_TRUE(WaitUntil([&] { return light.isFinished() && omni.isFinished(); }));
    EXPECT_FALSE(light.isError()) << light.error().message().toStdString();
    EXPECT_FALSE(omni.isError()) << omni.error().message().toStdString();
    EXPECT_EQ(c->input->calls,
              (std::vector<std::string>{"appendMaterial", "startMesh", "appendLEMLight", "appendOmniLight"}));
    EXPECT_EQ(c->input->lemVertices, lem);

    // A light with a bad number is refused after its scan, and changes nothing.
    std::vector<float> bad(9 * 1000, 0.5f);
    bad[9 * 999 + 4] = std::nanf("");
    const QByteArray badBytes(reinterpret_cast<const char*>(bad.data()), qsizetype(bad.size() * 4));
    const QDBusMessage refused =
        call("modelAppendLEMLightWithColorTriangleCountSealedVertices",
             {"M1", wire::PackVec3({1, 1, 1}), 1000u, Argument(Memfd(badBytes, kAllSeals))});
    EXPECT_TRUE(refused.errorMessage().contains("non-finite")) << refused.errorMessage().toStdString();
    EXPECT_EQ(c->input->count("appendLEMLight"), 1);
}

// One plug-in opening mesh after mesh, each holding its sealed arrays until it ends, used to take
// every descriptor the viewer may have; then another plug-in's sealed calls failed.
TEST_F(SealedArrays, FortyOpenMeshesOfOneProcessLeaveAnotherProcesssSealedCallsWorking) {
    // The usual limit, and the service's limits for it: an eighth of it for each process.
    OpenFileLimit usual(1024);
    startServer();
    ASSERT_EQ(server->limits().processDescriptors, 128);
    // The two plug-ins stand for two processes.
    server->setProcessGroups([](const QString& connection) { return connection; });
    const QByteArray face = PackFaces({{{0, 1, 2}, 0}});
    const QByteArray vertices = PackVertices(TriangleVertices());
    auto sealedArgs = [&](const QString& model) -> std::optional<QVariantList> {
        const int f = memfd_create("faces", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        const int v = memfd_create("vertices", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (f < 0 || v < 0) {
            close(f), close(v);
            return std::nullopt;  // this process is out of descriptors
        }
        EXPECT_EQ(write(f, face.constData(), size_t(face.size())), face.size());
        EXPECT_EQ(write(v, vertices.constData(), size_t(vertices.size())), vertices.size());
        EXPECT_EQ(fcntl(f, F_ADD_SEALS, kAllSeals), 0);
        EXPECT_EQ(fcntl(v, F_ADD_SEALS, kAllSeals), 0);
        return QVariantList{model, Argument(f), 1u, Argument(v), 3u};
    };
    // A model with a material and a mesh started, whose input keeps the read records as the
    // renderer's does.
    QDBusMessage modelRefusal;
    auto openMeshOf = [&](const FakePlugin& p, const QString& model) -> RecordingSceneInput* {
        const QDBusMessage answer =
            p.callServer("modelInitRendererForClientVersion",
                         {model, QVariant::fromValue(QDBusObjectPath(p.objectPath)), 2u});
        if (!ok(answer)) {
            modelRefusal = answer;
            return nullptr;
        }
        EXPECT_TRUE(server->openController(model));
        RecordingSceneInput* input = inputs.back();
        input->holdReadFaces = true;
        EXPECT_TRUE(ok(p.callServer("modelAppendMaterial", {model, wire::Pack(TestMaterial())})));
        EXPECT_TRUE(ok(p.callServer("startMeshWithModel", {model})));
        return input;
    };

    // Forty meshes of one plug-in, sixteen sealed calls each, none of them ended.
    int taken = 0, opened = 0;
    QDBusMessage refusal;
    for (int m = 0; m < 40; ++m) {
        const QString model = QStringLiteral("G%1").arg(m);
        if (!openMeshOf(*client, model))
            continue;
        ++opened;
        for (int i = 0; i < 16; ++i) {
            const auto args = sealedArgs(model);
            ASSERT_TRUE(args) << "out of descriptors after " << taken << " sealed calls";
            const QDBusMessage answer =
                client->callServer("modelAppendSealedFacesFaceCountVerticesVertexCount", *args);
            if (!ok(answer)) {
                refusal = answer;
                break;
            }
            ++taken;
        }
    }
    // Every model has its place (nobody else wants one), and the calls are refused past the
    // process's share of descriptors, with the limit named.
    EXPECT_EQ(opened, 40) << modelRefusal.errorMessage().toStdString();
    EXPECT_EQ(taken, 128 / 2);
    EXPECT_EQ(refusal.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded");
    EXPECT_TRUE(refusal.errorMessage().contains("more than 128 descriptors"))
        << refusal.errorMessage().toStdString();

    // Another plug-in uploads a mesh in sealed arrays, every call taken and every face there.
    FakePlugin other(QStringLiteral("other"));
    other.viewer = serverBus;
    RecordingSceneInput* input = openMeshOf(other, QStringLiteral("O"));
    ASSERT_TRUE(input);
    for (int i = 0; i < 32; ++i) {
        const auto args = sealedArgs(QStringLiteral("O"));
        ASSERT_TRUE(args) << "out of descriptors at the other plug-in's call " << i;
        const QDBusMessage answer =
            other.callServer("modelAppendSealedFacesFaceCountVerticesVertexCount", *args);
        ASSERT_TRUE(ok(answer)) << i << ": " << answer.errorMessage().toStdString();
    }
    ASSERT_TRUE(ok(other.callServer("endMeshWithModel", {"O"})));
    EXPECT_EQ(input->faces.size(), 32u);

    // An ended mesh gives its descriptors back to its plug-in.
    ASSERT_TRUE(ok(call("endMeshWithModel", {"G0"})));
    const auto args = sealedArgs(QStringLiteral("G0"));
    ASSERT_TRUE(args);
    EXPECT_TRUE(ok(call("modelAppendSealedFacesFaceCountVerticesVertexCount", *args)));
}

// A scan read a piece at a time, as the queue reads it between other processes' pieces, reports the
// bytes of each piece and finds what the whole check finds: the vertices first, then the faces.
TEST(SealedScans, PieceByPieceFindsWhatTheWholeCheckFinds) {
    constexpr uint32_t kFaces = 10000;  // 160,000 bytes: three buffers of 64 KiB
    std::vector<wire::ModelFace> faces(kFaces, wire::ModelFace{{0, 1, 2}, 0});
    faces[9000].indices[1] = 3;
    const std::vector<wire::ModelVertex> vertices = TriangleVertices();
    const int f = Memfd(PackFaces(faces), kAllSeals);
    const int v = Memfd(PackVertices(vertices), kAllSeals);
    SealedFacesScan scan(f, kFaces, v, 3, 1);
    std::vector<size_t> pieces;
    while (!scan.finished())
        pieces.push_back(scan.step(1));
    // 120 bytes of vertices, then faces 4,096 to a buffer until the bad one's buffer.
    EXPECT_EQ(pieces, (std::vector<size_t>{120, 65536, 65536, 1808 * 16}));
    EXPECT_EQ(scan.error(), CheckFacesCall(PackFaces(faces), kFaces, PackVertices(vertices), 3, 1))
        << "the same finding as the unsealed arrays' check";
    EXPECT_EQ(scan.error(), "face 9000 has vertex index 3 outside 0..2");
    close(f);
    close(v);
}

TEST_F(SealedArrays, ShownTextsAreCutBeforeTheWindow) {
    TestController* c = openMesh();
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
    struct Case {
        const char* name;
        QString sent;
        QString shown;
    };
    const Case cases[] = {
        {"empty", QString(), QString()},
        {"short", QStringLiteral("Exporting geometry..."), QStringLiteral("Exporting geometry...")},
        {"at the limit", QString(4096, u'a'), QString(4096, u'a')},
        {"one past", QString(4097, u'a'), QString(4096, u'a')},
        {"sixteen million", QString(16 << 20, u'a'), QString(4096, u'a')},
        {"pair across the limit", QString(4095, u'a') + smile + u'b', QString(4095, u'a')},
        {"pair before the limit", QString(4094, u'a') + smile + u'b', QString(4094, u'a') + smile},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(ok(call("modelShowMessage", {"M1", k.sent}))) << k.name;
        EXPECT_EQ(c->message, k.shown) << k.name;
        ASSERT_TRUE(ok(call("modelSetModelName", {"M1", k.sent}))) << k.name;
        EXPECT_EQ(c->modelName, k.shown) << k.name;
    }
}

}  // namespace

// A sealed call is charged before its records are read, and a refused one keeps the charge: a bad
// face at the end of a large sparse array was read whole for free, again and again.
TEST_F(SealedArrays, ARefusedScanKeepsItsChargeSoItIsNotReadAgainForFree) {
    ChangeLimits(*server, [](ServiceLimits& l) { l.model = SceneInputLimits{.bytes = 512 << 20}; });
    TestController* c = openMesh();
    // 32 MiB of faces, charged as 335,544,696 bytes (160 a face as built, 120 of vertices, 256 for
    // the record): one fits 512 MiB, two do not.
    constexpr uint kFaces = 2u << 20;
    const QByteArray vertices = PackVertices(TriangleVertices());
    struct Case {
        const char* name;
        uint faces;
        bool badLast;
        const char* expectedError;  // null: taken
    };
    const Case cases[] = {
        {"read whole, refused at its last face", kFaces, true, "face 2097151 has vertex index -1"},
        {"the same again: its budget is spent, nothing read", kFaces, true, "more than 536870912 bytes"},
        {"a good one as large", kFaces, false, "more than 536870912 bytes"},
        {"a small good one still fits", 1000, false, nullptr},
    };
    for (const Case& k : cases) {
        const QDBusMessage answer =
            sealedFaces(SparseFaces(k.faces, k.badLast), k.faces, Argument(Memfd(vertices, kAllSeals)), 3u);
        if (k.expectedError) {
            EXPECT_TRUE(answer.errorMessage().contains(QLatin1String(k.expectedError)))
                << k.name << ": " << answer.errorMessage().toStdString();
        } else {
            EXPECT_TRUE(ok(answer)) << k.name << ": " << answer.errorMessage().toStdString();
        }
    }
    EXPECT_EQ(c->input->faces.size(), 1000u);
}

// Calls waiting for the scan queue hold their descriptors: they count inside the waiting cap, and
// a caller that leaves has its queued scans dropped at once, descriptors and all.
TEST_F(SealedArrays, QueuedScansHoldDescriptorsInsideTheCapAndGoWithTheirCaller) {
    {
        OpenFileLimit low(128);
        startServer();
    }
    const int cap = server->limits().waitingDescriptors;
    ASSERT_EQ(cap, ServiceLimits::ForOpenFileLimit(128).waitingDescriptors);
    ScanQueueHold hold(server->sealedScans());
    ASSERT_TRUE(hold.held());

    const int before = OpenDescriptorCount();
    const QByteArray face = PackFaces({{{0, 1, 2}, 0}});
    const QByteArray vertices = PackVertices(TriangleVertices());
    // More connections than the cap has room for, each with one sealed call.
    const int senders = cap;
    std::vector<std::unique_ptr<FakePlugin>> hostile;
    std::vector<QDBusPendingCall> calls;
    for (int i = 0; i < senders; ++i) {
        ASSERT_NO_FATAL_FAILURE(openHostileMesh(hostile, i));
        calls.push_back(
            hostile.back()->asyncCallServer("modelAppendSealedFacesFaceCountVerticesVertexCount",
                                            {QStringLiteral("H%1").arg(i), Argument(Memfd(face, kAllSeals)),
                                             1u, Argument(Memfd(vertices, kAllSeals)), 3u}));
    }
    auto refused = [&] {
        return int(std::count_if(calls.begin(), calls.end(),
                                 [](const QDBusPendingCall& c) { return c.isFinished() && c.isError(); }));
    };
    ASSERT_TRUE(WaitUntil([&] { return server->sealedScans().queued() + refused() == senders; }));
    // Two descriptors a queued call; the rest were refused as the service being busy.
    EXPECT_LE(2 * server->sealedScans().queued(), cap);
    EXPECT_GT(refused(), 0);
    for (const QDBusPendingCall& c : calls)
        if (c.isFinished()) {
            EXPECT_EQ(c.error().name(), "org.freedesktop.DBus.Error.LimitsExceeded");
        }

    // The senders go while their scans wait: the scans are dropped and every descriptor closed.
    calls.clear();
    hostile.clear();
    EXPECT_TRUE(WaitUntil([&] { return server->sealedScans().queued() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() <= before; }))
        << OpenDescriptorCount() << " descriptors open, " << before << " before";

    // The cap has its room back.
    hold.letGo();
    TestController* c = openMesh();
    for (int i = 0; i < cap / 2; ++i) {
        const QDBusMessage answer =
            sealedFaces(Argument(Memfd(face, kAllSeals)), 1u, Argument(Memfd(vertices, kAllSeals)), 3u);
        ASSERT_TRUE(ok(answer)) << i << ": " << answer.errorMessage().toStdString();
    }
    EXPECT_EQ(c->input->faces.size(), size_t(cap / 2));
}

// A sealed call whose records are refused counts against its sender's turns; one whose records
// pass counts for them, and takes a failure back.
TEST_F(SealedArrays, RefusedRecordsCountAgainstTheirSendersTurns) {
    server->setProcessGroups([](const QString& connection) { return connection; });
    ChangeLimits(*server, [](ServiceLimits& l) {
        l.scans.failurePenalty = {std::chrono::milliseconds(0), 1, std::chrono::milliseconds(0)};
    });
    std::vector<std::unique_ptr<FakePlugin>> hostile;
    ASSERT_NO_FATAL_FAILURE(openHostileMesh(hostile, 0));
    const QString hostileName = hostile[0]->connection.baseService();
    std::vector<wire::ModelVertex> bad = TriangleVertices();
    bad[2].position[1] = std::numeric_limits<float>::quiet_NaN();
    const QByteArray face = PackFaces({{{0, 1, 2}, 0}});
    auto send = [&](const std::vector<wire::ModelVertex>& vertices) {
        return hostile[0]->callServer("modelAppendSealedFacesFaceCountVerticesVertexCount",
                                      {"H0", Argument(Memfd(face, kAllSeals)), 1u,
                                       Argument(Memfd(PackVertices(vertices), kAllSeals)), 3u});
    };
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(ok(send(bad)));
    // The queue counts a scan once it has ended, which may be just after its answer.
    EXPECT_TRUE(WaitUntil([&] { return server->sealedScans().failuresOf(hostileName) == 2; }));
    EXPECT_TRUE(ok(send(TriangleVertices())));
    EXPECT_TRUE(WaitUntil([&] { return server->sealedScans().failuresOf(hostileName) == 1; }));
}

// Connections of one process take their turns of the scan queue together: the reference plug-in's
// upload waits for a piece of their gibibyte scans, not for all of them.
TEST_F(SealedArrays, APluginsUploadWaitsForOneScanOfAProcessWithManyConnections) {
    // Room for the gibibytes of faces, so that they are read: 10 GiB as built a call, eight calls of
    // one process.
    ChangeLimits(*server, [](ServiceLimits& l) {
        l.model.bytes = int64_t(1) << 36;
        l.processBytes = int64_t(1) << 40;
    });
    ScanQueueHold hold(server->sealedScans());
    ASSERT_TRUE(hold.held());

    // Eight connections of this process, each with a sparse gibibyte whose last face is bad.
    constexpr int kHostile = 8;
    constexpr uint kFaces = 1u << 26;
    const QByteArray vertices = PackVertices(TriangleVertices());
    std::vector<std::unique_ptr<FakePlugin>> hostile;
    std::vector<QDBusPendingCall> calls;
    for (int i = 0; i < kHostile; ++i) {
        ASSERT_NO_FATAL_FAILURE(openHostileMesh(hostile, i));
        calls.push_back(
            hostile.back()->asyncCallServer("modelAppendSealedFacesFaceCountVerticesVertexCount",
                                            {QStringLiteral("H%1").arg(i), SparseFaces(kFaces, true), kFaces,
                                             Argument(Memfd(vertices, kAllSeals)), 3u},
                                            120000));
    }
    ASSERT_TRUE(WaitUntil([&] { return server->sealedScans().queued() == kHostile; }));

    // The plug-in's model comes in one sealed call, queued behind theirs.
    QProcess plugin;
    plugin.setProcessEnvironment(PluginEnvironment(home));
    plugin.start(QStringLiteral(LR_PLUGIN_PATH), {"--generate-triangles", "2000", "--quit-after-upload"});
    ASSERT_TRUE(WaitUntil([&] { return server->sealedScans().queued() == kHostile + 1; }, 60000))
        << plugin.readAllStandardError().toStdString();
    const size_t pluginModel = inputs.size() - 1;
    hold.letGo();
    ASSERT_TRUE(WaitUntil([&] { return !inputs[pluginModel]->faces.empty(); }, 60000));
    const auto answered =
        std::count_if(calls.begin(), calls.end(), [](const QDBusPendingCall& c) { return c.isFinished(); });
    EXPECT_LE(answered, 2) << "hostile scans before the plug-in's";
    ASSERT_TRUE(WaitUntil([&] { return plugin.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(plugin.exitCode(), 0) << plugin.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(plugin.readAllStandardOutput()).contains(", 0 refused"));
    // The refused gibibytes were charged; the connections leave, the rest of their scans dropped.
    calls.clear();
    hostile.clear();
    EXPECT_TRUE(WaitUntil([&] { return server->sealedScans().queued() == 0; }));
}

// A face costs its model what the build makes of it, not the 16 bytes sent: a gibibyte of zero faces
// sent in a sparse memfd, which costs its sender nothing, used to cost the viewer 6.9 GB to build.
TEST_F(SealedArrays, FacesCostWhatTheBuildMakesOfThem) {
    ChangeLimits(*server, [](ServiceLimits& l) { l.model = SceneInputLimits{.bytes = 1 << 20}; });
    const std::vector<wire::ModelVertex> triangle = TriangleVertices();
    struct Case {
        const char* name;
        bool sealed;
        uint faces;
        bool taken;
    };
    // The material (68 bytes and 256 for the record) and the mesh (256) take 580 bytes of 1 MiB.
    // A face costs 160 bytes, the three vertices 120 and the record 256: 6547 faces cost 1,047,896
    // bytes and fit, 6548 cost 1,048,056 (a tenth of that sent) and do not.
    const Case cases[] = {
        {"byte arrays past the cap", false, 6548, false},
        {"byte arrays at the cap", false, 6547, true},
        {"sealed past the cap", true, 6548, false},
        {"sealed at the cap", true, 6547, true},
        {"a sparse gibibyte of zero faces", true, 1u << 26, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        const QString model = QStringLiteral("D%1").arg(i);
        ASSERT_EQ(client->handshake(model), 1);
        ASSERT_TRUE(ok(call("modelAppendMaterial", {model, wire::Pack(TestMaterial())})));
        ASSERT_TRUE(ok(call("startMeshWithModel", {model})));
        const QDBusMessage answer =
            k.sealed ? call("modelAppendSealedFacesFaceCountVerticesVertexCount",
                            {model, SparseFaces(k.faces, false), k.faces,
                             Argument(Memfd(PackVertices(triangle), kAllSeals)), 3u})
                     : call("modelAppendFacesFaceCountVerticesVertexCount",
                            {model, PackFaces(std::vector<wire::ModelFace>(k.faces, {{0, 0, 0}, 0})), k.faces,
                             PackVertices(triangle), 3u});
        if (k.taken) {
            EXPECT_TRUE(ok(answer)) << k.name << ": " << answer.errorMessage().toStdString();
        } else {
            EXPECT_EQ(answer.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded") << k.name;
            EXPECT_TRUE(answer.errorMessage().contains("more than 1048576 bytes"))
                << k.name << ": " << answer.errorMessage().toStdString();
        }
        EXPECT_EQ(inputs.back()->faces.size(), k.taken ? k.faces : 0u) << k.name;
    }
    // At the usual caps too.
    ChangeLimits(*server, [](ServiceLimits& l) { l.model = SceneInputLimits{}; });
    ASSERT_EQ(client->handshake(QStringLiteral("G")), 1);
    ASSERT_TRUE(ok(call("modelAppendMaterial", {"G", wire::Pack(TestMaterial())})));
    const QDBusMessage gibibyte = call("modelAppendSealedFacesFaceCountVerticesVertexCount",
                                       {"G", SparseFaces(1u << 26, false), 1u << 26,
                                        Argument(Memfd(PackVertices(triangle), kAllSeals)), 3u});
    EXPECT_TRUE(gibibyte.errorMessage().contains("more than 2147483648 bytes"))
        << gibibyte.errorMessage().toStdString();
}
