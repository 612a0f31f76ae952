// The reference plug-in against the service with recording controllers, on a private bus.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QDBusObjectPath>
#include <QTemporaryDir>
#include <QTimer>

#include "PluginRunFixture.h"
#include "ScanQueueHold.h"

namespace {

// Sixteen connections that never answer take every handshake slot and ask again every 100 ms,
// under new model names: a plug-in started meanwhile is told the viewer is busy, retries, and is
// uploading within 5 s, because a slot is held only for the handshake timeout, once per connection.
TEST_F(PluginRun, StuckPeersAskingAgainLockNoPluginOut) {
    std::vector<std::unique_ptr<FakePlugin>> stuck;
    int asked = 0;
    auto askAll = [&] {
        for (auto& peer : stuck)
            peer->sendToServer("modelInitRendererForClientVersion",
                               {QStringLiteral("stuck%1").arg(asked++),
                                QVariant::fromValue(QDBusObjectPath(peer->objectPath)), 2u});
    };
    for (int i = 0; i < server->limits().handshakes; ++i) {
        stuck.push_back(std::make_unique<FakePlugin>(QStringLiteral("stuck%1").arg(i)));
        stuck.back()->silent = true;
    }
    askAll();
    QTimer renewal;
    QObject::connect(&renewal, &QTimer::timeout, askAll);
    renewal.start(100);
    ASSERT_TRUE(WaitUntil([&] { return server->pendingHandshakes() == server->limits().handshakes; }));

    QProcess* p = start({"--generate-triangles", "200"});
    EXPECT_TRUE(WaitUntil(
        [&] { return controllers.size() > controllersBefore && !controllers.back()->input->calls.empty(); },
        5000));
    renewal.stop();
    ASSERT_TRUE(waitForModel(p)) << p->readAllStandardError().toStdString();
    EXPECT_TRUE(p->readAllStandardError().contains("the viewer is busy, retrying"));
}

TEST_F(PluginRun, PushesTheSampleHouse) {
    QProcess* p = start({});
    TestController* c = waitForModel(p);
    ASSERT_TRUE(c) << p->readAllStandardError().toStdString();
    const RecordingSceneInput& in = *c->input;
    EXPECT_EQ(c->prepareCount, 1);
    EXPECT_EQ(c->showCount, 1);
    EXPECT_EQ(c->modelName, "Sample House");
    EXPECT_EQ(createdGamma, 1.0f);
    EXPECT_GT(in.faces.size(), 500u);
    EXPECT_EQ(in.count("startBillboard"), 4);
    EXPECT_EQ(in.count("endBillboard"), 4);
    EXPECT_EQ(in.count("startMesh"), in.count("endMesh"));
    EXPECT_EQ(in.count("appendOmniLight"), 3);
    EXPECT_EQ(in.count("appendSpotLight"), 1);
    EXPECT_EQ(in.count("appendLEMLight"), 1);
    ASSERT_EQ(in.backgrounds.size(), 1u);
    EXPECT_EQ(in.backgrounds[0].year, 2026);
    EXPECT_NEAR(in.backgrounds[0].latitude, 48.137, 1e-3);
    int textured = 0;
    for (const std::string& path : in.texturePaths) {
        if (path.empty())
            continue;
        ++textured;
        const QImage image(QString::fromStdString(path));
        EXPECT_FALSE(image.isNull()) << path;
    }
    EXPECT_EQ(textured, 3);  // walls, floor, trees
    // Scene input ends before prepare; the camera comes after it.
    EXPECT_EQ(in.calls.back(), "render");
    // Every material of every face is one that arrived before it.
    for (const auto& f : in.faces)
        EXPECT_LT(f.material & 0xFFFF, int(in.materials.size()));

    auto doc = server->documentForModel(c->document->modelGUID());
    auto scenes = Ask<std::optional<std::vector<LRScene>>>([&](auto done) { doc->scenes(done); });
    ASSERT_TRUE(scenes);
    ASSERT_EQ(scenes->size(), 2u);
    EXPECT_TRUE((*scenes)[1].useTime);
    auto camera = Ask<std::optional<wire::Camera>>([&](auto done) { doc->requestCamera({}, done); });
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->position.x, in.renders[0].position.x);
    doc->quit();
    EXPECT_EQ(finish(p), 0);
}

TEST_F(PluginRun, PushesAssimpTestModels) {
    const char* files[] = {"/usr/share/assimp/models/OBJ/WusonOBJ.obj",
                           "/usr/share/assimp/models/Collada/duck.dae",
                           "/usr/share/assimp/models/3DS/fels.3ds",
                           "/usr/share/assimp/models/glTF2/BoxTextured-glTF/BoxTextured.gltf",
                           "/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb"};
    int pushed = 0;
    for (const char* file : files) {
        if (!QFileInfo::exists(file))
            continue;
        QProcess* p = start({QString::fromLatin1(file)});
        TestController* c = waitForModel(p);
        ASSERT_TRUE(c) << file << p->readAllStandardError().toStdString();
        EXPECT_EQ(c->prepareCount, 1) << file;
        EXPECT_GT(c->input->faces.size(), 0u) << file;
        EXPECT_EQ(c->input->renders.size(), 1u) << file;
        if (QString(file).contains("BoxTextured")) {  // a texture beside the model, or embedded in it
            EXPECT_EQ(c->input->count("appendMaterialTexture"), 1) << file;
        }
        server->documentForModel(c->document->modelGUID())->quit();
        EXPECT_EQ(finish(p), 0) << file;
        ++pushed;
    }
    if (pushed == 0)
        GTEST_SKIP() << "assimp-testmodels is not installed";
    EXPECT_GE(pushed, 3);
}

TEST_F(PluginRun, ChunksBulkDataAndReloadsInsideTheCall) {
    QProcess* p = start({"--generate-triangles", "20000", "--chunk-bytes", "65536"});
    TestController* c = waitForModel(p);
    ASSERT_TRUE(c);
    const size_t faces = c->input->faces.size();
    EXPECT_GE(faces, 19000u);
    EXPECT_GT(c->input->count("appendFaces"), 10);  // 64 KiB calls
    EXPECT_EQ(c->input->count("startMesh"), 1);

    // A reload: the model comes again while the viewer waits for the answer.
    c->simulateReload();
    ASSERT_TRUE(ReloadAndWait(*server->documentForModel(c->document->modelGUID())));
    EXPECT_EQ(c->input->faces.size(), faces);
    EXPECT_EQ(c->prepareCount, 2);
    EXPECT_EQ(c->input->renders.size(), 1u);  // the first camera after a reload is taken
}

TEST_F(PluginRun, MisbehavingPluginsAreSurvived) {
    // Dies mid-upload: the half-built model goes with its window.
    QProcess* dying = start({"--exit-after-calls", "12"});
    EXPECT_EQ(finish(dying), 3);
    ASSERT_EQ(controllers.size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return server->documentCount() == 0 && server->modelCount() == 0; }));

    // Malformed records: each is refused and the rest of the model arrives.
    for (const char* kind : {"short-faces", "bad-index", "nan-vertex", "short-material"}) {
        QProcess* p = start({"--malformed", kind, "--guid", QStringLiteral("bad-%1").arg(kind)});
        TestController* c = waitForModel(p);
        ASSERT_TRUE(c) << kind;
        EXPECT_EQ(c->prepareCount, 1) << kind;
        for (const auto& v : c->input->vertices)
            EXPECT_TRUE(std::isfinite(v.position[2])) << kind;
        server->documentForModel(c->document->modelGUID())->quit();
        EXPECT_EQ(finish(p), 0) << kind;
        EXPECT_TRUE(p->readAllStandardOutput().contains(", 1 refused")) << kind;
    }

    // Errors on chosen client calls reach the viewer as defaults.
    QProcess* failing = start({"--fail-on", "gamma,sceneData", "--guid", "failing"});
    TestController* c = waitForModel(failing);
    ASSERT_TRUE(c);
    EXPECT_EQ(createdGamma, 1.0f);
    EXPECT_FALSE(Ask<std::optional<std::vector<LRScene>>>([&](auto done) { c->document->scenes(done); }));
    c->document->quit();
    EXPECT_EQ(finish(failing), 0);
}

// A plug-in whose calls were refused used to end with status 0: its user took a model with holes
// for the whole one. Refused on its first upload or on a reload, it ends with status 5 and says so.
TEST_F(PluginRun, RefusedUploadEndsWithItsOwnStatus) {
    const SceneInputLimits small{.bytes = 64 * 1024};
    for (const bool onReload : {false, true}) {
        ChangeLimits(*server, [&](ServiceLimits& l) { l.model = onReload ? SceneInputLimits{} : small; });
        QProcess* p = start({"--generate-triangles", "20000", "--chunk-bytes", "65536", "--guid",
                             onReload ? "reloaded" : "first"});
        if (onReload) {
            TestController* c = waitForModel(p);
            ASSERT_TRUE(c);
            ChangeLimits(*server, [&](ServiceLimits& l) { l.model = small; });
            c->simulateReload();
            ReloadAndWait(*server->documentForModel(c->document->modelGUID()));
        }
        EXPECT_EQ(finish(p), 5) << onReload;
        const QByteArray error = p->readAllStandardError();
        EXPECT_TRUE(error.contains("the model in the viewer is incomplete")) << error.toStdString();
        EXPECT_TRUE(error.contains("LimitsExceeded")) << error.toStdString();
    }
}

// A model that gives way for another while its plug-in uploads it is not lost in silence: every
// later call of the plug-in for it is refused with the reason, and the plug-in says it and ends
// with status 5, never with everything sent and status 0.
TEST_F(PluginRun, APluginWhoseModelGivesWayMidUploadSaysWhyAndFails) {
    ChangeLimits(*server, [](ServiceLimits& l) { l.models = 3; });
    FakePlugin hoarder(QStringLiteral("hoarder"));
    FakePlugin asker(QStringLiteral("asker"));
    hoarder.viewer = asker.viewer = serverBus;
    // The plug-in and the hoarder stand for one process, the asker for another.
    const QString askerName = asker.connection.baseService();
    server->setProcessGroups([askerName](const QString& connection) {
        return connection == askerName ? QStringLiteral("asker") : QStringLiteral("hoarder");
    });
    ASSERT_EQ(hoarder.handshake(QStringLiteral("H1")), 1);
    ASSERT_EQ(hoarder.handshake(QStringLiteral("H2")), 1);
    ScanQueueHold hold(server->sealedScans());
    ASSERT_TRUE(hold.held());
    QProcess* p = start({"--generate-triangles", "20000", "--guid", "uploading"});
    // Its first sealed call waits for the held queue, and its later calls behind it.
    ASSERT_TRUE(WaitUntil([&] { return server->sealedScans().queued() == 1; }, 60000))
        << p->readAllStandardError().toStdString();
    // The hoarder's models were used since: the plug-in's is the least recently used.
    for (const char* model : {"H1", "H2"})
        ASSERT_EQ(hoarder.callServer("modelAppendMaterial", {model, wire::Pack(TestMaterial())}).type(),
                  QDBusMessage::ReplyMessage);
    ASSERT_EQ(asker.handshake(QStringLiteral("A1")), 1);
    EXPECT_FALSE(server->documentForModel(QStringLiteral("uploading")));
    hold.letGo();

    EXPECT_EQ(finish(p), 5);
    const QByteArray error = p->readAllStandardError();
    EXPECT_TRUE(
        error.contains("the viewer dropped the model: the viewer gave its place to a model of another "
                       "process"))
        << error.toStdString();
    EXPECT_TRUE(error.contains("the model in the viewer is incomplete")) << error.toStdString();
    EXPECT_FALSE(p->readAllStandardOutput().contains(", 0 refused"));
}

TEST_F(PluginRun, SettingsAndPresetsSurviveARestart) {
    const QString store = home.filePath("model.lumaroam.json");
    QProcess* first = start({"--generate-triangles", "200", "--store", store});
    TestController* c = waitForModel(first);
    ASSERT_TRUE(c);
    c->document->setGamma(2.2f);
    c->document->setBrightnessContrast(0.1f, -0.2f);
    c->document->saveBufferWithName("PRESET-BYTES", "preset_A");
    c->document->setPresetOrder({"A"});
    c->document->setBackgroundType(4);
    c->document->quit();
    EXPECT_EQ(finish(first), 0);
    server->closeDocument(c->document.get());

    QProcess* second = start({"--generate-triangles", "200", "--store", store});
    c = waitForModel(second);
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ(createdGamma, 2.2f);
    LRDocument& doc = *c->document;
    auto buffer = [&](const QString& name) {
        return Ask<std::optional<QByteArray>>([&](auto done) { doc.loadBufferWithName(name, done); });
    };
    EXPECT_FLOAT_EQ(Ask<float>([&](auto done) { doc.contrast(done); }), -0.2f);
    EXPECT_EQ(buffer("preset_A"), QByteArray("PRESET-BYTES"));
    EXPECT_EQ(Ask<std::optional<QStringList>>([&](auto done) { doc.presetOrder(done); }), QStringList{"A"});
    EXPECT_EQ(Ask<int>([&](auto done) { doc.backgroundType(done); }), 4);
    doc.removeAttributeWithName("preset_A");
    EXPECT_FALSE(buffer("preset_A"));
    c->document->quit();
    EXPECT_EQ(finish(second), 0);
}

TEST_F(PluginRun, LinkedCameraFollowsTheScriptedPath) {
    linkCamera = true;
    QProcess* p = start(
        {"--generate-triangles", "200", "--link-camera", "--camera-steps", "5", "--camera-interval", "20"});
    TestController* c = waitForModel(p);
    ASSERT_TRUE(c);
    ASSERT_TRUE(WaitUntil([&] { return c->input->renders.size() >= 6; }));
    EXPECT_NE(c->input->renders[1].position.x, c->input->renders[2].position.x);
    // Our own camera change is echoed once and dropped.
    wire::Camera mine = c->input->renders.back();
    c->skipNext = true;
    c->document->cameraChanged(mine);
    c->document->quit();
    EXPECT_EQ(finish(p), 0);
    EXPECT_TRUE(p->readAllStandardOutput().contains("camera changed"));
}

}  // namespace
