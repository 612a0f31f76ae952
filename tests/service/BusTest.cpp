// The model service on a private session bus: the server object with recording controllers, the
// plug-in proxy against a scripted client, and nested calls in both directions.

#include <gtest/gtest.h>

#include <new>
#include <system_error>

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QXmlStreamReader>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "ServiceTestHost.h"
#include "service/DBusCallWait.h"
#include "service/LRSceneArchive.h"
#include "service/ServiceNames.h"

namespace {

// Publishes a server object on a named private connection to the session bus, with a scripted
// plug-in on its own connection. A controller factory records every controller it makes and every
// call it gets.
class ServiceBus : public ::testing::Test {
protected:
    void SetUp() override {
        // QtDBus needs a core application object for its event dispatch, so one must exist before
        // any connection is made.
        EnsureCoreApplication();
        // The connection is named so TearDown can drop exactly this one with disconnectFromBus.
        // Without a session bus the test fails rather than skips.
        serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        ASSERT_TRUE(serverBus.isConnected()) << "no session bus: run under dbus-run-session";
        server = std::make_unique<LRServerObject>();
        // Calls made by the server wait up to five seconds. The timeout test sets its own shorter
        // value on a single document.
        ChangeLimits(*server, [](ServiceLimits& l) { l.callTimeout = std::chrono::milliseconds(5000); });
        // The factory runs when the server first needs a window for a model, not at handshake. It
        // counts calls and passes the settings read from the plug-in to onCreate. It keeps a raw
        // pointer to each controller, which the server owns through the returned unique_ptr.
        server->setControllerFactory([this](DocumentHandle document, const PluginSettings& settings) {
            ++factoryCalls;
            if (onCreate)
                onCreate(settings);
            auto controller = std::make_unique<TestController>(std::move(document));
            controllers.push_back(controller.get());
            return controller;
        });
        QString error;
        // Publishing takes the service name on this connection; a second server on the same bus
        // fails, as SecondViewerFindsTheServiceTaken shows.
        ASSERT_TRUE(server->publish(serverBus, &error)) << error.toStdString();
        client = std::make_unique<FakePlugin>(QStringLiteral("client"));
        // The scripted plug-in reaches the viewer through the server's connection.
        client->viewer = serverBus;
        client->defaultFloat = 0.5;
        client->defaultInt = 3;
    }

    void TearDown() override {
        // Client first, then server, then the named connection, so neither object outlives the bus
        // connection it uses.
        client.reset();
        server.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    // A handshake alone makes no controller, as factoryCalls staying 0 in
    // HandshakeAnswersByVersion shows. open() therefore asks the server for the window right away.
    // The cast holds because the fixture's factory makes TestControllers.
    TestController* open(const QString& model = QStringLiteral("M1")) {
        EXPECT_EQ(client->handshake(model), 1);
        return static_cast<TestController*>(server->openController(model));
    }

    QDBusMessage call(const QString& member, const QVariantList& args) {
        return client->callServer(member, args);
    }
    // A refused call comes back as an ErrorMessage. This tells accepted calls from refused ones;
    // replies carrying a value count as accepted.
    static bool ok(const QDBusMessage& m) { return m.type() == QDBusMessage::ReplyMessage; }

    // Position (0, 0, 70), up along z and target (10, 0, 70). Callers vary only direction and fov,
    // e.g. a zero or NaN direction in the refusal cases.
    static QVariantList cameraArgs(const QString& model, Vec3 direction = {1, 0, 0}, double fov = 0.8) {
        return {model, wire::PackVec3({0, 0, 70}), wire::PackVec3(direction), wire::PackVec3({0, 0, 1}),
                fov,   wire::PackVec3({10, 0, 70})};
    }
    // Packs faces and vertices into byte arrays, each followed by its count. The malformed cases
    // build the same list by hand so that counts and bytes disagree.
    static QVariantList facesArgs(const QString& model, const std::vector<wire::ModelFace>& faces,
                                  const std::vector<wire::ModelVertex>& vertices) {
        return {model, PackFaces(faces), uint(faces.size()), PackVertices(vertices), uint(vertices.size())};
    }
    QDBusMessage background(const QString& model) {
        // Year 2026 lets UploadReachesTheRendererInOrder check that the settings arrived; the
        // other fields keep their defaults.
        wire::BackgroundSettings bg;
        bg.year = 2026;
        bg.latitude = 48;
        return call("modelSetBackgroundSettings", {model, wire::Pack(bg)});
    }

    // QDBusConnection has no default constructor. An empty name gives an unconnected object, which
    // SetUp replaces.
    QDBusConnection serverBus{QString()};
    std::unique_ptr<LRServerObject> server;
    std::unique_ptr<FakePlugin> client;
    std::vector<TestController*> controllers;
    std::function<void(const PluginSettings&)> onCreate;
    int factoryCalls = 0;
};

TEST_F(ServiceBus, HandshakeAnswersByVersion) {
    // Only version 2 is accepted, with answer 1. Older versions get 4 and newer ones 5, even one
    // as far out as 1000.
    const std::pair<unsigned, int> table[] = {{0, 4}, {1, 4}, {3, 5}, {1000, 5}, {2, 1}};
    for (auto [version, answer] : table)
        EXPECT_EQ(client->handshake(QStringLiteral("V%1").arg(version), version), answer) << version;
    // The one model accepted has its document; its window waits for its first call.
    EXPECT_EQ(factoryCalls, 0);
    // Refused handshakes leave no document behind: of the five models, only V2 has one.
    EXPECT_EQ(server->documentCount(), 1);
    EXPECT_TRUE(server->documentForModel("V2"));
    EXPECT_FALSE(server->documentForModel("V1"));
}

TEST_F(ServiceBus, DuplicateHandshakeLogsBothAndKeepsOneWindow) {
    TestController* first = open();
    testing::internal::CaptureStderr();
    // The repeated handshake is still answered 1 but only logs. The factory is not run again, and
    // the first controller stays the model's.
    EXPECT_EQ(client->handshake("M1"), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Error: There's already a document for that model."), std::string::npos);
    EXPECT_NE(log.find("Error: There's already a window controller for that model."), std::string::npos);
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_EQ(server->controllerForModel("M1"), first);

    // Once the window has closed, the same model opens a fresh window.
    server->closeDocument(QStringLiteral("M1"));
    // Closing removes the model and its document, so the next handshake for M1 counts as new and
    // builds a second controller.
    EXPECT_EQ(server->modelCount(), 0);
    EXPECT_FALSE(server->documentForModel("M1"));
    open();
    EXPECT_EQ(factoryCalls, 2);
}

TEST_F(ServiceBus, MissingControllerIsCreatedForTheExistingDocument) {
    // The first window could not be made: the call that asked for it is refused, the document
    // stays, a handshake again keeps it, and a later call makes the window.
    server->setControllerFactory(
        [](DocumentHandle, const PluginSettings&) { return std::unique_ptr<ModelController>(); });
    // With a factory that yields no controller, the handshake still succeeds; the first call that
    // needs the window gets NoMemory.
    EXPECT_EQ(client->handshake("M1"), 1);
    EXPECT_EQ(call("modelShowMessage", {"M1", "hello"}).errorName(), "org.freedesktop.DBus.Error.NoMemory");
    auto document = server->documentForModel("M1");
    ASSERT_TRUE(document);
    EXPECT_FALSE(server->controllerForModel("M1"));
    DocumentHandle given;
    server->setControllerFactory([&](DocumentHandle d, const PluginSettings&) {
        given = d;
        return std::make_unique<TestController>(d);
    });
    testing::internal::CaptureStderr();
    // The document exists but no controller does, so only the document line is logged.
    EXPECT_EQ(client->handshake("M1"), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Error: There's already a document for that model."), std::string::npos);
    EXPECT_EQ(log.find("window controller"), std::string::npos);
    EXPECT_TRUE(ok(call("modelShowMessage", {"M1", "hello"})));
    // The new controller receives the document kept from the first handshake, not a fresh one.
    EXPECT_EQ(given.get(), document);
    EXPECT_TRUE(server->controllerForModel("M1"));
}

// A call that finds the viewer out of memory or threads is refused with an error; the service and
// the model's other calls go on.
TEST_F(ServiceBus, CallsThatRunOutOfMemoryOrThreadsAreRefused) {
    // Throws the two kinds of exhaustion the server turns into NoMemory. Preparation throws
    // bad_alloc. Showing the window throws a system_error with resource_unavailable_try_again, as
    // failed thread creation reports.
    class StarvedController : public TestController {
    public:
        using TestController::TestController;
        void prepareRendering() override { throw std::bad_alloc(); }
        void showWindow() override {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread");
        }
    };
    server->setControllerFactory(
        [](DocumentHandle d, const PluginSettings&) { return std::make_unique<StarvedController>(d); });
    ASSERT_EQ(client->handshake("M1"), 1);
    testing::internal::CaptureStderr();
    for (const char* member : {"prepareRenderingWithModel", "showWindowForModel"}) {
        const QDBusMessage refused = call(member, {"M1"});
        EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage) << member;
        EXPECT_EQ(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.NoMemory")) << member;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("prepareRenderingWithModel refused"), std::string::npos) << log;
    // A refused call does not tear down the controller; the next call still reaches it.
    EXPECT_TRUE(ok(call("modelShowMessage", {"M1", "still here"})));
    EXPECT_EQ(static_cast<TestController*>(server->controllerForModel("M1"))->message, "still here");
}

TEST_F(ServiceBus, UnknownModelTouchesNothing) {
    TestController* known = open();
    const QString other = QStringLiteral("not-a-model");
    // An unknown model is not an error. Material append replies normally with index -1, and every
    // other member replies with no effect.
    QDBusMessage material = call("modelAppendMaterial", {other, wire::Pack(TestMaterial())});
    ASSERT_TRUE(ok(material));
    EXPECT_EQ(material.arguments().value(0).toInt(), -1);
    const QVariantList calls[] = {
        facesArgs(other, {{{0, 1, 2}, 0}}, TriangleVertices()),
    };
    EXPECT_TRUE(ok(call("modelAppendFacesFaceCountVerticesVertexCount", calls[0])));
    for (const char* member : {"startMeshWithModel", "endMeshWithModel", "startBillboardWithModel",
                               "prepareRenderingWithModel", "showWindowForModel"})
        EXPECT_TRUE(ok(call(member, {other}))) << member;
    EXPECT_TRUE(ok(call("modelDoRenderingWithPositionDirectionUpFovTarget", cameraArgs(other))));
    EXPECT_TRUE(ok(call("modelShowMessage", {other, QStringLiteral("hi")})));
    // None of the calls for the other model reached the known controller.
    EXPECT_TRUE(known->input->calls.empty());
    EXPECT_EQ(known->prepareCount, 0);
    EXPECT_EQ(known->showCount, 0);
    EXPECT_TRUE(known->message.isEmpty());
}

TEST_F(ServiceBus, UploadReachesTheRendererInOrder) {
    TestController* c = open();
    ASSERT_TRUE(c);
    // Material indices count up per model from 0, so the textured append below returns 1.
    EXPECT_EQ(call("modelAppendMaterial", {"M1", wire::Pack(TestMaterial())}).arguments().value(0).toInt(),
              0);
    // 1100 characters arrive cut to 1023, as checked below.
    const QString longPath(1100, QChar('p'));
    EXPECT_EQ(call("modelAppendMaterialTexturePath", {"M1", wire::Pack(TestMaterial()), longPath})
                  .arguments()
                  .value(0)
                  .toInt(),
              1);
    EXPECT_TRUE(ok(call("startMeshWithModel", {"M1"})));
    EXPECT_TRUE(ok(call("modelAppendFacesFaceCountVerticesVertexCount",
                        facesArgs("M1", {{{0, 1, 2}, 1 | (1 << 16)}}, TriangleVertices()))));
    EXPECT_TRUE(ok(call("endMeshWithModel", {"M1"})));
    EXPECT_TRUE(ok(call("modelAppendOmniLightWithColorPosition",
                        {"M1", wire::PackVec3({1, 1, 1}), wire::PackVec3({0, 0, 100})})));
    std::vector<float> tri = {0, 0, 100, 10, 0, 100, 0, 10, 100};
    // One triangle is nine floats, 36 bytes, with vertex count 3. The counts must match the byte
    // length, as the lem short case shows.
    EXPECT_TRUE(ok(call("modelAppendLEMLightWithColorTriangleCountVerticesVertexCount",
                        {"M1", wire::PackVec3({5, 5, 5}), 1u,
                         QByteArray(reinterpret_cast<const char*>(tri.data()), 36), 3u})));
    EXPECT_TRUE(ok(background("M1")));
    EXPECT_TRUE(ok(call("modelSetModelName", {"M1", QStringLiteral("../Villa")})));
    EXPECT_TRUE(ok(call("modelSetProgress", {"M1", 0.25})));
    EXPECT_TRUE(ok(call("prepareRenderingWithModel", {"M1"})));
    EXPECT_TRUE(ok(call("showWindowForModel", {"M1"})));
    EXPECT_TRUE(ok(call("modelDoRenderingWithPositionDirectionUpFovTarget", cameraArgs("M1"))));

    // Name, progress, preparation and window calls go to controller fields, not to the renderer
    // input, so they are absent from this list.
    const std::vector<std::string> expected = {
        "appendMaterial", "appendMaterialTexture", "startMesh", "appendFaces", "endMesh", "appendOmniLight",
        "appendLEMLight", "setBackgroundSettings", "render"};
    EXPECT_EQ(c->input->calls, expected);
    EXPECT_EQ(c->input->texturePaths[0], "");
    EXPECT_EQ(c->input->texturePaths[1], std::string(1023, 'p'));
    EXPECT_EQ(c->input->faces[0].material, 1 | (1 << 16));
    EXPECT_EQ(c->input->lemVertices, tri);
    EXPECT_EQ(c->input->backgrounds[0].year, 2026);
    // The name is stored altered: ../Villa arrives as _Villa.
    EXPECT_EQ(c->modelName, "_Villa");
    EXPECT_EQ(c->progress, 0.25);
    EXPECT_EQ(c->prepareCount, 1);
    EXPECT_EQ(c->showCount, 1);
    // The one background that reached the controller shows as one date update.
    EXPECT_EQ(c->dateUpdates, 1);
    EXPECT_EQ(c->input->renders[0].fov, 0.8f);
    EXPECT_EQ(c->input->renders[0].target.x, 10.0f);
}

TEST_F(ServiceBus, CameraAndBackgroundGateWithoutLink) {
    TestController* c = open();
    EXPECT_TRUE(ok(background("M1")));
    // Without a link, the first camera is taken and clears firstDoRendering. The second camera,
    // with a new direction, is dropped. The background sent after it is dropped too, while the one
    // sent before was taken.
    EXPECT_TRUE(ok(call("modelDoRenderingWithPositionDirectionUpFovTarget", cameraArgs("M1"))));
    EXPECT_TRUE(ok(call("modelDoRenderingWithPositionDirectionUpFovTarget", cameraArgs("M1", {0, 1, 0}))));
    EXPECT_TRUE(ok(background("M1")));
    EXPECT_EQ(c->input->count("render"), 1);
    EXPECT_EQ(c->input->count("setBackgroundSettings"), 1);
    EXPECT_FALSE(c->firstDoRendering);

    // A reload takes the first camera again.
    c->firstDoRendering = true;
    // Setting firstDoRendering again, as a reload does, lets one more camera through.
    EXPECT_TRUE(ok(call("modelDoRenderingWithPositionDirectionUpFovTarget", cameraArgs("M1"))));
    EXPECT_EQ(c->input->count("render"), 2);
}

TEST_F(ServiceBus, LinkedCameraDropsOneEchoOfOurOwnChange) {
    TestController* c = open();
    // With linked set, cameras keep being taken, except one flagged by skipNext.
    c->linked = true;
    EXPECT_TRUE(ok(call("modelDoRenderingWithPositionDirectionUpFovTarget", cameraArgs("M1"))));
    c->skipNext = true;  // the viewer has just sent its own camera to the plug-in
    // This camera is dropped and clears skipNext, so the next one is taken: two renders from three
    // calls.
    EXPECT_TRUE(ok(call("modelDoRenderingWithPositionDirectionUpFovTarget", cameraArgs("M1"))));
    EXPECT_FALSE(c->skipNext);
    EXPECT_TRUE(ok(call("modelDoRenderingWithPositionDirectionUpFovTarget", cameraArgs("M1"))));
    EXPECT_EQ(c->input->count("render"), 2);
    EXPECT_TRUE(ok(background("M1")));
    EXPECT_EQ(c->input->count("setBackgroundSettings"), 1);
}

TEST_F(ServiceBus, CaptureBlocksAllButMaterialsFacesAndMessages) {
    TestController* c = open();
    // While blocked, every call still replies normally. Only materials and faces reach the
    // renderer, and only messages reach the controller.
    c->blocked = true;
    EXPECT_EQ(call("modelAppendMaterial", {"M1", wire::Pack(TestMaterial())}).arguments().value(0).toInt(),
              0);
    EXPECT_TRUE(ok(call("modelAppendFacesFaceCountVerticesVertexCount",
                        facesArgs("M1", {{{0, 1, 2}, 0}}, TriangleVertices()))));
    for (const char* member :
         {"startMeshWithModel", "endMeshWithModel", "startBillboardWithModel", "prepareRenderingWithModel"})
        EXPECT_TRUE(ok(call(member, {"M1"}))) << member;
    EXPECT_TRUE(ok(call("modelEndBillboardOriginDirection",
                        {"M1", wire::PackVec3({0, 0, 0}), wire::PackVec3({1, 0, 0})})));
    EXPECT_TRUE(ok(call("modelAppendOmniLightWithColorPosition",
                        {"M1", wire::PackVec3({1, 1, 1}), wire::PackVec3({0, 0, 1})})));
    EXPECT_TRUE(ok(call(
        "modelAppendSpotLightWithColorPositionDirectionInnerConeAngleOuterConeAngle",
        {"M1", wire::PackVec3({1, 1, 1}), wire::PackVec3({0, 0, 1}), wire::PackVec3({0, 0, -1}), 0.3, 0.5})));
    EXPECT_TRUE(ok(background("M1")));
    EXPECT_TRUE(ok(call("modelDoRenderingWithPositionDirectionUpFovTarget", cameraArgs("M1"))));
    EXPECT_TRUE(ok(call("modelShowMessage", {"M1", QStringLiteral("still shown")})));
    EXPECT_EQ(c->input->calls, (std::vector<std::string>{"appendMaterial", "appendFaces"}));
    EXPECT_EQ(c->prepareCount, 0);
    // The dropped camera leaves firstDoRendering set, so a later camera is still handled as the
    // first.
    EXPECT_TRUE(c->firstDoRendering);
    EXPECT_EQ(c->message, "still shown");
}

TEST_F(ServiceBus, MalformedCallsAreRefusedAndChangeNothing) {
    TestController* c = open();
    ASSERT_TRUE(ok(call("modelAppendMaterial", {"M1", wire::Pack(TestMaterial())})));
    ASSERT_TRUE(ok(call("startMeshWithModel", {"M1"})));
    // A snapshot of the renderer calls after one valid material and mesh start; every refused case
    // below must leave it unchanged.
    const auto before = c->input->calls;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto nanVertices = TriangleVertices();
    nanVertices[0].position[2] = nan;
    wire::MaterialInfo nanMaterial = TestMaterial();
    nanMaterial.diffuse.y = nan;
    // 36 zero bytes hold three vertices, yet the lem short case claims two triangles and six
    // vertices.
    const QByteArray lem(36, '\0');

    struct Case {
        const char* what;
        const char* member;
        QVariantList args;
    } cases[] = {
        {"faces short",
         "modelAppendFacesFaceCountVerticesVertexCount",
         {"M1", PackFaces({{{0, 1, 2}, 0}}).left(12), 1u, PackVertices(TriangleVertices()), 3u}},
        {"vertices short",
         "modelAppendFacesFaceCountVerticesVertexCount",
         {"M1", PackFaces({{{0, 1, 2}, 0}}), 1u, PackVertices(TriangleVertices()).left(100), 3u}},
        {"index outside the call", "modelAppendFacesFaceCountVerticesVertexCount",
         facesArgs("M1", {{{0, 1, 5}, 0}}, TriangleVertices())},
        {"unknown material", "modelAppendFacesFaceCountVerticesVertexCount",
         facesArgs("M1", {{{0, 1, 2}, 7}}, TriangleVertices())},
        {"nan vertex", "modelAppendFacesFaceCountVerticesVertexCount",
         facesArgs("M1", {{{0, 1, 2}, 0}}, nanVertices)},
        {"huge count",
         "modelAppendFacesFaceCountVerticesVertexCount",
         {"M1", QByteArray(), 0xFFFFFFFFu, QByteArray(), 0u}},
        {"short material", "modelAppendMaterial", {"M1", wire::Pack(TestMaterial()).left(67)}},
        {"nan material", "modelAppendMaterial", {"M1", wire::Pack(nanMaterial)}},
        {"zero direction camera", "modelDoRenderingWithPositionDirectionUpFovTarget",
         cameraArgs("M1", {0, 0, 0})},
        {"nan camera", "modelDoRenderingWithPositionDirectionUpFovTarget", cameraArgs("M1", {nan, 0, 0})},
        {"nan fov", "modelDoRenderingWithPositionDirectionUpFovTarget",
         cameraArgs("M1", {1, 0, 0}, std::nan(""))},
        {"short vec3",
         "modelAppendOmniLightWithColorPosition",
         {"M1", QByteArray(8, 0), wire::PackVec3({0, 0, 1})}},
        {"nan cone",
         "modelAppendSpotLightWithColorPositionDirectionInnerConeAngleOuterConeAngle",
         {"M1", wire::PackVec3({1, 1, 1}), wire::PackVec3({0, 0, 1}), wire::PackVec3({0, 0, -1}),
          std::nan(""), 0.5}},
        {"lem short",
         "modelAppendLEMLightWithColorTriangleCountVerticesVertexCount",
         {"M1", wire::PackVec3({1, 1, 1}), 2u, lem, 6u}},
        {"background short", "modelSetBackgroundSettings", {"M1", QByteArray(39, 0)}},
        {"wrong argument types", "modelAppendMaterial", {"M1", 42}},
        {"missing argument", "startMeshWithModel", {}},
    };
    // Each case breaks one rule. Byte arrays are shorter than their counts demand, an index lies
    // beyond the call's three vertices, or material 7 is named when only material 0 exists. Others
    // carry NaN values, a zero direction, or a count of 0xFFFFFFFF with empty arrays. The rest cut
    // fixed-size records short: 67 material bytes, 8 vec3 bytes, 39 background bytes.
    for (const Case& k : cases) {
        testing::internal::CaptureStderr();
        const QDBusMessage reply = call(k.member, k.args);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << k.what;
        EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs") << k.what;
        EXPECT_FALSE(reply.errorMessage().isEmpty()) << k.what;
        // The last two cases have the wrong argument signature, so for them only the error reply
        // is checked, not the Refused log line.
        if (std::string(k.what) != "wrong argument types" && std::string(k.what) != "missing argument") {
            EXPECT_NE(log.find("Refused"), std::string::npos) << k.what;
        }
    }
    // No case reached the renderer, none rendered, and firstDoRendering survived the refused
    // cameras.
    EXPECT_EQ(c->input->calls, before);
    EXPECT_TRUE(c->input->renders.empty());
    EXPECT_TRUE(c->firstDoRendering);
}

TEST_F(ServiceBus, SceneInputOnlyBeforeTheSceneIsBuilt) {
    TestController* c = open();
    ASSERT_TRUE(ok(call("modelAppendMaterial", {"M1", wire::Pack(TestMaterial())})));
    ASSERT_TRUE(ok(call("prepareRenderingWithModel", {"M1"})));
    const auto before = c->input->calls;
    // After a successful preparation the scene is built. A second preparation and any further
    // scene input are refused as errors, not silently dropped.
    EXPECT_FALSE(ok(call("prepareRenderingWithModel", {"M1"})));
    EXPECT_FALSE(ok(call("modelAppendMaterial", {"M1", wire::Pack(TestMaterial())})));
    EXPECT_FALSE(ok(call("startMeshWithModel", {"M1"})));
    EXPECT_FALSE(ok(call("modelAppendFacesFaceCountVerticesVertexCount",
                         facesArgs("M1", {{{0, 1, 2}, 0}}, TriangleVertices()))));
    EXPECT_FALSE(ok(call("modelAppendOmniLightWithColorPosition",
                         {"M1", wire::PackVec3({1, 1, 1}), wire::PackVec3({0, 0, 1})})));
    EXPECT_EQ(c->prepareCount, 1);
    EXPECT_EQ(c->input->calls, before);
    // The camera and messages still work on a built scene.
    EXPECT_TRUE(ok(call("modelDoRenderingWithPositionDirectionUpFovTarget", cameraArgs("M1"))));
    EXPECT_EQ(c->input->count("render"), 1);

    // A reload brings a new renderer object that takes the model again.
    c->simulateReload();
    // After simulateReload, scene input and preparation are accepted again, and prepareCount
    // reaches 2.
    EXPECT_TRUE(ok(call("modelAppendMaterial", {"M1", wire::Pack(TestMaterial())})));
    EXPECT_TRUE(ok(call("prepareRenderingWithModel", {"M1"})));
    EXPECT_EQ(c->prepareCount, 2);
}

TEST_F(ServiceBus, IntrospectionListsExactlyTheProtocol) {
    // Asks the server object for its standard introspection data over the plug-in's connection.
    // Then collects the methods of each interface whose name starts with kServicePrefix.
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        LRServiceName(), kServerObjectPath, "org.freedesktop.DBus.Introspectable", "Introspect");
    const QDBusMessage reply = CallAndWait(client->connection, introspect, 5000);
    ASSERT_TRUE(ok(reply)) << reply.errorMessage().toStdString();
    std::set<std::string> exported;
    QXmlStreamReader xml(reply.arguments().value(0).toString());
    QString interface;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        // interface is set at each interface element and kept until the next, so each method is
        // filed under the interface that encloses it.
        if (xml.name() == QLatin1String("interface"))
            interface = xml.attributes().value("name").toString();
        if (xml.name() == QLatin1String("method") && interface.startsWith(kServicePrefix))
            exported.insert(xml.attributes().value("name").toString().toStdString());
    }
    std::set<std::string> expected;
    for (const auto& m : server->table().methods())
        expected.insert(m.member.toStdString());
    // The introspected set must equal the server's dispatch table: no member is exported without
    // an entry, and none is missing.
    EXPECT_EQ(exported, expected);
    // The protocol's 18, the two sealed-array forms and the texture report.
    EXPECT_EQ(exported.size(), 21u);
    // No exported method has close in its name, and the calls below show that the V2 close members
    // get an error reply.
    for (const auto& name : exported)
        EXPECT_EQ(name.find("close"), std::string::npos);

    for (const char* member : {"closeDocument", "closeDocumentWithModel"}) {
        QDBusMessage m = QDBusMessage::createMethodCall(LRServiceName(), kServerObjectPath,
                                                        "org.lumaroam.LRServerProtocol_V2", member);
        m << QStringLiteral("M1");
        EXPECT_EQ(CallAndWait(client->connection, m, 5000).type(), QDBusMessage::ErrorMessage);
    }
}

TEST_F(ServiceBus, SecondViewerFindsTheServiceTaken) {
    QDBusConnection otherBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("viewer2"));
    {
        // The second server lives in an inner scope, so it is destroyed before viewer2 is
        // disconnected.
        LRServerObject second;
        QString error;
        // The service name already belongs to the fixture's server, so publishing fails with a
        // message saying taken.
        EXPECT_FALSE(second.publish(otherBus, &error));
        EXPECT_TRUE(error.contains("taken")) << error.toStdString();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("viewer2"));
    // The first viewer still answers.
    EXPECT_EQ(client->handshake("M1"), 1);
}

// ---- The plug-in proxy ----

TEST_F(ServiceBus, DocumentForwardsAndReadsAnswers) {
    // answers scripts the plug-in: each entry builds the reply for calls of that member, and its
    // first list holds the reply arguments.
    client->answers["brightness"] = [](const QDBusMessage&) { return DBusAnswer{{0.25}, {}, {}}; };
    client->answers["presetOrder"] = [](const QDBusMessage&) {
        return DBusAnswer{{QStringList{"a", "b"}}, {}, {}};
    };
    // Any other name gets an empty byte array, which the document reports as no buffer.
    client->answers["loadBufferWithName"] = [](const QDBusMessage& m) {
        return DBusAnswer{
            {m.arguments()[0].toString() == "preset_a" ? QByteArray("data") : QByteArray()}, {}, {}};
    };
    client->answers["getLightFactors"] = [](const QDBusMessage&) {
        // point is checked against the third packed value, 2, and useSkyColorForAmbient against
        // the fifth, 1.
        return DBusAnswer{{wire::Pack(wire::LightFactors{0.5f, 0.25f, 2.0f, 3.0f, 1})}, {}, {}};
    };
    client->answers["sceneData"] = [](const QDBusMessage&) {
        // sceneData carries the scenes as one archive from EncodeSceneArchive, which scenes()
        // decodes into LRScene values.
        LRScene s;
        s.name = QStringLiteral("Front");
        s.fovY = 1;
        return DBusAnswer{{EncodeSceneArchive({s})}, {}, {}};
    };
    open();
    auto doc = server->documentForModel("M1");
    ASSERT_TRUE(doc && doc->isConnected());
    auto buffer = [&](const QString& name) {
        // Ask passes a completion callback to the document method and returns the value handed to
        // it.
        return Ask<std::optional<QByteArray>>([&](auto done) { doc->loadBufferWithName(name, done); });
    };
    EXPECT_EQ(Ask<float>([&](auto done) { doc->brightness(done); }), 0.25f);
    EXPECT_EQ(Ask<std::optional<QStringList>>([&](auto done) { doc->presetOrder(done); }),
              QStringList({"a", "b"}));
    EXPECT_EQ(buffer("preset_a"), QByteArray("data"));
    EXPECT_FALSE(buffer("preset_missing"));
    const wire::LightFactors lf =
        Ask<wire::LightFactors>([&](auto done) { doc->getLightFactors(wire::LightFactors{}, done); });
    EXPECT_EQ(lf.point, 2.0f);
    EXPECT_EQ(lf.useSkyColorForAmbient, 1);
    EXPECT_EQ(Ask<int>([&](auto done) { doc->backgroundType(done); }),
              2);  // the client echoes what it was given
    auto scenes = Ask<std::optional<std::vector<LRScene>>>([&](auto done) { doc->scenes(done); });
    ASSERT_TRUE(scenes && scenes->size() == 1);
    EXPECT_EQ(*(*scenes)[0].name, "Front");
    // These are notices with no answer; the plug-in only records that they were called.
    doc->setBrightnessContrast(0.1f, 0.2f);
    doc->saveBufferWithName("xyz", "preset_b");
    doc->quit();
    for (const char* member : {"brightness", "setBrightnessContrast", "saveBufferWithName", "quit"})
        EXPECT_GT(client->count(member), 0) << member;
}

TEST_F(ServiceBus, DocumentFailuresLogAndAnswerDefaults) {
    open();
    auto doc = server->documentForModel("M1");
    // failing makes the plug-in answer these members with an error. The names are the bus members,
    // e.g. getBackgroundType and sceneData stand behind backgroundType and scenes.
    client->failing = QStringList{
        "brightness",        "contrast",        "gamma",       "eyeHeight",          "getBackgroundType",
        "backgroundTexture", "meshSize",        "presetOrder", "loadBufferWithName", "sceneData",
        "requestCamera",     "getLightFactors", "setGamma"};
    struct Case {
        const char* qualified;
        std::function<bool()> check;
    } cases[] = {
        {"LRDocument::brightness", [&] { return Ask<float>([&](auto d) { doc->brightness(d); }) == 0.0f; }},
        {"LRDocument::contrast", [&] { return Ask<float>([&](auto d) { doc->contrast(d); }) == 0.0f; }},
        {"LRDocument::gamma", [&] { return Ask<float>([&](auto d) { doc->gamma(d); }) == 1.0f; }},
        {"LRDocument::eyeHeight", [&] { return Ask<float>([&](auto d) { doc->eyeHeight(d); }) == 70.0f; }},
        {"LRDocument::backgroundType",
         [&] { return Ask<int>([&](auto d) { doc->backgroundType(d); }) == 2; }},
        {"LRDocument::backgroundTexture",
         [&] { return Ask<int>([&](auto d) { doc->backgroundTexture(d); }) == 0; }},
        {"LRDocument::meshSize", [&] { return Ask<float>([&](auto d) { doc->meshSize(d); }) == 2.0f; }},
        {"LRDocument::presetOrder",
         [&] { return !Ask<std::optional<QStringList>>([&](auto d) { doc->presetOrder(d); }); }},
        {"LRDocument::loadBufferWithName",
         [&] { return !Ask<std::optional<QByteArray>>([&](auto d) { doc->loadBufferWithName("x", d); }); }},
        {"LRDocument::scenes",
         [&] { return !Ask<std::optional<std::vector<LRScene>>>([&](auto d) { doc->scenes(d); }); }},
        {"LRDocument::setGamma",
         [&] {
             doc->setGamma(2.2f);
             // The notice's error answer is what gets logged: wait for it, not only for the call.
             return client->count("setGamma") == 1 && WaitUntil([&] { return doc->pendingCalls() == 0; });
         }},
        {"LRDocument::requestCamera",
         [&] {
             wire::Camera cam;
             cam.fov = 0.5f;
             return !Ask<std::optional<wire::Camera>>([&](auto d) { doc->requestCamera(cam, d); });
         }},
        {"LRDocument::getLightFactors",
         [&] {
             // On failure the caller's own factors come back, so sun keeps the 0.5 passed in.
             const wire::LightFactors mine{0.5f, 0.5f, 0.5f, 0.5f, 0};
             return Ask<wire::LightFactors>([&](auto d) { doc->getLightFactors(mine, d); }).sun == 0.5f;
         }},
    };
    // Each failure yields the method's fallback value and a log line naming LRDocument and the
    // method. Fallbacks differ per method, e.g. gamma 1, eye height 70, mesh size 2, background
    // type 2.
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(c.check()) << c.qualified;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(std::string(c.qualified) + ", caught exception: "), std::string::npos)
            << c.qualified << log;
    }
    // Error answers do not mark the plug-in as lost: the document stays connected.
    EXPECT_TRUE(doc->isConnected());
}

TEST_F(ServiceBus, DocumentRefusesUnusableAnswers) {
    open();
    auto doc = server->documentForModel("M1");
    // A camera with zero direction and up cannot be used, so the answer is refused even though the
    // plug-in said yes.
    client->answers["requestCamera"] = [](const QDBusMessage&) {
        wire::Camera zero;
        zero.direction = zero.up = {0, 0, 0};
        zero.fov = 1;
        return DBusAnswer{{true, wire::Pack(zero)}, {}, {}};
    };
    client->answers["sceneData"] = [](const QDBusMessage&) {
        return DBusAnswer{{QByteArray("not an archive")}, {}, {}};
    };
    client->answers["gamma"] = [](const QDBusMessage&) {
        // A string where a number is expected is refused, and gamma falls back to 1.
        return DBusAnswer{{QStringLiteral("wrong type")}, {}, {}};
    };
    wire::Camera cam;
    cam.direction = {1, 0, 0};
    cam.up = {0, 0, 1};
    cam.fov = 0.7f;
    auto requestCamera = [&] {
        return Ask<std::optional<wire::Camera>>([&](auto d) { doc->requestCamera(cam, d); });
    };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(requestCamera());
    EXPECT_FALSE(Ask<std::optional<std::vector<LRScene>>>([&](auto d) { doc->scenes(d); }));
    EXPECT_EQ(Ask<float>([&](auto d) { doc->gamma(d); }), 1.0f);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LRDocument::requestCamera, caught exception"), std::string::npos);
    EXPECT_NE(log.find("LRDocument::scenes, caught exception"), std::string::npos);
    EXPECT_NE(log.find("LRDocument::gamma, caught exception"), std::string::npos);

    // A plug-in that answers NO leaves the camera as it was.
    client->answers["requestCamera"] = [](const QDBusMessage& m) {
        // Answering false along with the camera it was sent also yields no camera.
        return DBusAnswer{{false, m.arguments()[0]}, {}, {}};
    };
    EXPECT_FALSE(requestCamera());
}

// Answers and buffers past their caps are not taken, with a log line; the plug-in stays connected.
TEST_F(ServiceBus, DocumentTakesNoAnswerOrBufferPastItsCap) {
    open();
    LRDocument* doc = server->documentForModel("M1");
    // Answers of tens of MiB may take a while on a loaded machine; a timeout would disconnect.
    doc->setCallTimeout(60000);
    // Exactly kMaxBufferBytes is taken and one byte more is refused by the buffer cap. An answer
    // past kMaxMessageBytes is refused with a different log line.
    const struct {
        qint64 bytes;
        bool taken;
        const char* logged;
    } cases[] = {
        {kMaxBufferBytes, true, nullptr},
        {kMaxBufferBytes + 1, false, "over the cap"},
        {kMaxMessageBytes + 1, false, "more than the"},
    };
    for (const auto& c : cases) {
        // Each pass changes only the size of the reply.
        client->answerWith("loadBufferWithName", {QByteArray(c.bytes, 'p')});
        testing::internal::CaptureStderr();
        // The longer wait gives the large reply time to arrive.
        const auto buffer = Ask<std::optional<QByteArray>>(
            [&](auto done) { doc->loadBufferWithName("preset_big", done); }, 60000);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(buffer.has_value(), c.taken) << c.bytes;
        if (c.taken) {
            EXPECT_EQ(buffer->size(), c.bytes);
        }
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.bytes << ": " << log;
        }
    }
    // A buffer past the cap is not sent at all.
    testing::internal::CaptureStderr();
    // The oversized buffer is dropped before sending, with a not stored log line. Only the 16-byte
    // one reaches the plug-in, hence a count of 1.
    doc->saveBufferWithName(QByteArray(kMaxBufferBytes + 1, 'p'), "preset_big");
    doc->saveBufferWithName(QByteArray(16, 'p'), "preset_small");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not stored"), std::string::npos);
    EXPECT_EQ(client->count("saveBufferWithName"), 1);
    EXPECT_TRUE(doc->isConnected());
}

TEST_F(ServiceBus, DocumentCallThatTimesOutAnswersTheDefaultAndDisconnects) {
    // The handle: the model, its plug-in gone before its scene was built, is discarded with its
    // document meanwhile.
    const DocumentHandle doc = open()->document;
    // A 200 ms timeout against an answer that takes 1200 ms makes the call time out.
    doc->setCallTimeout(200);
    // A plug-in that takes far longer than the timeout to answer.
    client->answers["eyeHeight"] = [](const QDBusMessage&) {
        WaitUntil([] { return false; }, 1200);
        return DBusAnswer{{5.0}, {}, {}};
    };
    testing::internal::CaptureStderr();
    // The timed-out call answers eye height 70, its fallback, and logs the same way as an error
    // answer.
    EXPECT_EQ(Ask<float>([&](auto d) { doc->eyeHeight(d); }), 70.0f);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LRDocument::eyeHeight, caught exception: "), std::string::npos) << log;
    // A plug-in that does not answer in time counts as gone.
    EXPECT_FALSE(doc->isConnected());
}

TEST_F(ServiceBus, PeerDeathDisconnectsForGood) {
    open();
    ASSERT_TRUE(ok(call("prepareRenderingWithModel", {"M1"})));  // a built model stays on screen
    auto doc = server->documentForModel("M1");
    bool signalled = false;
    // disconnected is a Qt signal; the lambda records that it fired once the peer left the bus.
    QObject::connect(doc, &LRDocument::disconnected, [&] { signalled = true; });
    client->disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !doc->isConnected(); }));
    EXPECT_TRUE(signalled);
    testing::internal::CaptureStderr();
    // After disconnection queries answer with no log line. Gamma and eye height come back 0, not
    // the 1 and 70 given when a connected plug-in fails.
    EXPECT_EQ(Ask<float>([&](auto d) { doc->gamma(d); }), 0.0f);
    EXPECT_EQ(Ask<float>([&](auto d) { doc->eyeHeight(d); }), 0.0f);
    EXPECT_EQ(Ask<int>([&](auto d) { doc->backgroundType(d); }), 2);
    EXPECT_FALSE(Ask<std::optional<QStringList>>([&](auto d) { doc->presetOrder(d); }));
    EXPECT_FALSE(Ask<std::optional<std::vector<LRScene>>>([&](auto d) { doc->scenes(d); }));
    EXPECT_FALSE(Ask<std::optional<wire::Camera>>([&](auto d) { doc->requestCamera({}, d); }));
    // Notices to a gone plug-in are dropped silently too, so the captured log must be empty.
    doc->setGamma(3);
    doc->quit();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The window stays until the user closes it.
    EXPECT_TRUE(server->controllerForModel("M1"));
}

// A document made for a plug-in that has already gone learns it from the bus, without making the
// thread that made it wait for the answer.
TEST_F(ServiceBus, DocumentOfAPluginGoneBeforeItIsMadeDisconnects) {
    // The plug-in's unique bus name, kept so the document can be aimed at it after it leaves.
    const QString name = client->connection.baseService();
    client->disconnect();
    // Waits until the bus no longer lists the name, so the document below is made for a peer
    // already gone.
    ASSERT_TRUE(WaitUntil([&] { return !serverBus.interface()->isServiceRegistered(name).value(); }));
    LRDocument doc(serverBus, name, client->objectPath, QStringLiteral("M1"));
    bool signalled = false;
    QObject::connect(&doc, &LRDocument::disconnected, [&] { signalled = true; });
    EXPECT_TRUE(doc.isConnected());  // the bus has not been heard yet
    // The disconnect arrives later from the bus, so the constructor did not block waiting for it.
    EXPECT_TRUE(WaitUntil([&] { return !doc.isConnected(); }));
    EXPECT_TRUE(signalled);
}

TEST_F(ServiceBus, NestedCallsInBothDirections) {
    // Viewer to plug-in while the plug-in waits for its handshake: the controller reads settings.
    float gammaAtCreation = 0;
    // The factory runs while the handshake is still in progress and reads gamma from the plug-in,
    // which answers 1.8 from its script.
    onCreate = [&](const PluginSettings& settings) { gammaAtCreation = settings.gamma; };
    client->answers["gamma"] = [](const QDBusMessage&) { return DBusAnswer{{1.8}, {}, {}}; };
    TestController* c = open();
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ(gammaAtCreation, 1.8f);

    // Plug-in to viewer while the viewer waits for reload: the model comes again inside the call.
    client->answers["reload"] = [this](const QDBusMessage&) {
        // These calls run inside the plug-in's handling of reload, while the viewer waits for
        // reload to finish, and they must still be served.
        EXPECT_TRUE(ok(call("modelAppendMaterial", {"M1", wire::Pack(TestMaterial())})));
        EXPECT_TRUE(ok(call("startMeshWithModel", {"M1"})));
        EXPECT_TRUE(ok(call("modelAppendFacesFaceCountVerticesVertexCount",
                            facesArgs("M1", {{{0, 1, 2}, 0}}, TriangleVertices()))));
        EXPECT_TRUE(ok(call("endMeshWithModel", {"M1"})));
        EXPECT_TRUE(ok(call("prepareRenderingWithModel", {"M1"})));
        return DBusAnswer{};
    };
    // Gives the controller a fresh input, as a reload does, before the plug-in sends the model
    // again.
    c->simulateReload();
    ASSERT_TRUE(ReloadAndWait(*server->documentForModel("M1")));
    // One face append and a built scene show that the nested upload reached the new input in full.
    EXPECT_EQ(c->input->count("appendFaces"), 1);
    EXPECT_TRUE(c->input->built);
}

}  // namespace
