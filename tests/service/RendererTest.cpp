// The reference plug-in pushes models (the sample house, model files) through the service into a
// real renderer object, which then renders small frames and bakes light maps.

#include <gtest/gtest.h>

#include <FreeImage.h>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>

#include "ModelFiles.h"
#include "PluginEnvironment.h"
#include "ServiceTestHost.h"
#include "app/RaytraceSceneInput.h"
#include "bake/LightMapGenerator.h"
#include "base/BitmapFile.h"
#include "render/RaytraceImpl.h"

namespace {

// A controller over a real renderer object, as the application's window controller is.
class RendererController : public TestController {
public:
    explicit RendererController(DocumentHandle document) : TestController(std::move(document)) {
        RendererCallbacks callbacks;
        callbacks.finished = [](void* self, bool isDone) {
            auto* c = static_cast<RendererController*>(self);
            if (isDone) {
                const RenderedFrame frame = c->renderer.GetFrame();
                std::lock_guard lock(c->imageMutex);
                c->image.assign(frame.image, frame.image + (frame.image ? frame.rowBytes * frame.height : 0));
                c->rowBytes = frame.rowBytes;
            }
            c->frames.fetch_add(1);
            if (isDone)
                c->doneFrames.fetch_add(1);
        };
        callbacks.userData = this;
        renderer.SetCallbacks(callbacks);
        renderer.SetImageSize(16, 12, 0);
    }
    ~RendererController() override { renderer.Release(); }

    SceneInput* sceneInput() override { return &bridge; }
    void prepareRendering() override {
        ++prepareCount;
        renderer.PrepareRendering();
    }

    // Renders one finished frame from camera and returns the B, G, R of pixel (x, y), row 0 at the
    // bottom; zeros when no frame came.
    Vec3 renderPixel(const Camera& camera, int x, int y) {
        const int before = doneFrames.load();
        renderer.Render(camera, RenderMode::Capture, false);
        if (!WaitUntil([&] { return doneFrames.load() > before; }, 60000))
            return {0, 0, 0};
        std::lock_guard lock(imageMutex);
        const uint8_t* p = image.data() + size_t(y) * size_t(rowBytes) + 3 * size_t(x);
        return {float(p[0]), float(p[1]), float(p[2])};
    }

    RaytraceImpl renderer;
    RaytraceSceneInput bridge{renderer};
    std::atomic<int> frames{0}, doneFrames{0};
    std::mutex imageMutex;
    std::vector<uint8_t> image;
    int rowBytes = 0;
};

// The plug-in pushing one model (arguments as on its command line) into a real renderer, on the
// private bus; the controller is there once the first frame is done.
class PushedModel {
public:
    PushedModel(const QTemporaryDir& home, const QStringList& arguments) {
        EnsureCoreApplication();
        bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        server_ = std::make_unique<LRServerObject>();
        server_->setControllerFactory([this](DocumentHandle document, const PluginSettings&) {
            auto c = std::make_unique<RendererController>(std::move(document));
            controller = c.get();
            return c;
        });
        QString error;
        if (!bus_.isConnected() || !server_->publish(bus_, &error))
            return;
        plugin_.setProcessEnvironment(PluginEnvironment(home));
        plugin_.start(QStringLiteral(LR_PLUGIN_PATH), arguments);
        if (!WaitUntil([&] { return controller && controller->doneFrames.load() > 0; }, 120000))
            controller = nullptr;
    }
    ~PushedModel() {
        if (controller) {
            controller->document->quit();
            WaitUntil([&] { return plugin_.state() == QProcess::NotRunning; });
        }
        plugin_.kill();
        plugin_.waitForFinished(5000);
        server_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }
    std::string errors() { return plugin_.readAllStandardError().toStdString(); }

    RendererController* controller = nullptr;

private:
    QDBusConnection bus_{QString()};
    std::unique_ptr<LRServerObject> server_;
    QProcess plugin_;
};

float Sum(const Vec3& bgr) {
    return bgr.x + bgr.y + bgr.z;
}

// The bake's door into the renderer, keeping the maps it hands back for the test to read.
class KeptBake : public LightMapBakeTarget {
public:
    explicit KeptBake(LightMapBakeTarget& renderer) : renderer_(renderer) {}
    LightMapBakeInput ReadBakeInput() override { return input = renderer_.ReadBakeInput(); }
    void ReadBakeSkyColors(std::vector<Vec3>& colours) override { renderer_.ReadBakeSkyColors(colours); }
    void AdoptLightMaps(BakedLightMaps maps) override { baked = std::move(maps); }

    // The sum of the colour channels of the light map (four floats a texel) at the middle of the
    // first triangle that lies on the floor (z = 0); -1 without one.
    float floorTexel() const {
        for (size_t m = 0; m < input.meshes.size() && m < baked.meshes.size(); ++m) {
            const BakeMesh& mesh = input.meshes[m];
            const BakedMesh& maps = baked.meshes[m];
            for (int t = 0; t < mesh.triangleCount && size_t(t) < maps.lightMap.size(); ++t) {
                float u = 0, v = 0, height = 0;
                for (int k = 0; k < 3; ++k) {
                    const size_t corner = size_t(3 * t + k);
                    height = std::max(height, std::abs(mesh.positions[size_t(mesh.indices[corner])][2]));
                    u += maps.uv[corner].u / 3;
                    v += maps.uv[corner].v / 3;
                }
                if (height > 1e-3f)
                    continue;
                const BakedMap& map = baked.maps.at(size_t(maps.lightMap[size_t(t)]));
                const int x = std::clamp(int(u * float(map.width)), 0, map.width - 1);
                const int y = std::clamp(int(v * float(map.height)), 0, map.height - 1);
                const float* p =
                    reinterpret_cast<const float*>(map.pixels.get() + size_t(y) * size_t(map.rowBytes)) +
                    4 * x;
                return p[0] + p[1] + p[2];
            }
        }
        return -1;
    }

    LightMapBakeInput input;
    BakedLightMaps baked;

private:
    LightMapBakeTarget& renderer_;
};

}  // namespace

TEST(ServiceRenderer, SampleHouseReachesARealRenderer) {
    EnsureCoreApplication();
    QTemporaryDir home;
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    ASSERT_TRUE(bus.isConnected()) << "no session bus: run under dbus-run-session";
    RendererController* controller = nullptr;
    {
        LRServerObject server;
        server.setControllerFactory([&](DocumentHandle document, const PluginSettings&) {
            auto c = std::make_unique<RendererController>(std::move(document));
            controller = c.get();
            return c;
        });
        QString error;
        ASSERT_TRUE(server.publish(bus, &error)) << error.toStdString();

        QProcess plugin;
        plugin.setProcessEnvironment(PluginEnvironment(home));
        plugin.start(QStringLiteral(LR_PLUGIN_PATH), {});
        ASSERT_TRUE(plugin.waitForStarted(5000));
        ASSERT_TRUE(WaitUntil([&] { return controller && controller->doneFrames.load() > 0; }, 120000))
            << plugin.readAllStandardError().toStdString();

        const SceneSummary scene = controller->renderer.GetSceneSummary();
        EXPECT_GE(scene.materialCount, 9);
        EXPECT_GE(scene.meshCount, 10);  // shell, floors, stair, panes, furniture, panel, 4 trees
        EXPECT_TRUE(controller->bridge.isSceneBuilt());
        // Late input is refused by the service and leaves the built scene alone.
        const int meshes = scene.meshCount;
        FakePlugin late(QStringLiteral("late"));
        EXPECT_EQ(late.callServer("startMeshWithModel", {controller->document->modelGUID()}).type(),
                  QDBusMessage::ErrorMessage);
        EXPECT_EQ(controller->renderer.GetSceneSummary().meshCount, meshes);

        controller->document->quit();
        WaitUntil([&] { return plugin.state() == QProcess::NotRunning; });
        EXPECT_EQ(plugin.exitCode(), 0);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
}

TEST(ServiceRenderer, ALampInAModelFileLightsTheRoom) {
    // The box room with its emitting lamp, pushed from its OBJ file: with the light-emitting meshes
    // on, the floor under the lamp is brighter, in a frame and in a light map baked at mesh size 2.
    QTemporaryDir home;
    const QString obj = WriteBoxRoom(QDir(home.path()));
    ASSERT_FALSE(obj.isEmpty());
    PushedModel pushed(home, {obj});
    RendererController* c = pushed.controller;
    ASSERT_TRUE(c) << pushed.errors();

    // From the middle of the room (157.5 inches a side, y running to -157.5), straight down.
    Camera down;
    down.position = {78.7f, -78.7f, 60.0f};
    down.direction = {0, 0, -1};
    down.up = {0, 1, 0};
    down.target = {78.7f, -78.7f, 0.0f};
    c->renderer.SetUseLEM(false);
    const float unlit = Sum(c->renderPixel(down, 8, 6));
    c->renderer.SetUseLEM(true);
    const float lit = Sum(c->renderPixel(down, 8, 6));
    EXPECT_GT(unlit, 0.0f);
    EXPECT_GT(lit, unlit + 30.0f);

    float texel[2];
    for (bool lem : {false, true}) {
        c->renderer.SetUseLEM(lem);
        KeptBake bake(c->renderer);
        bake::LightMapGenerator generator;
        std::atomic<bool> cancel{false};
        generator.Generate(bake, nullptr, 2.0f, cancel);
        texel[lem] = bake.floorTexel();
        EXPECT_EQ(bake.baked.includeLEM, lem);
    }
    EXPECT_GT(texel[0], 0.0f);
    EXPECT_GT(texel[1], texel[0] + 0.2f);
}

TEST(ServiceRenderer, AnOpacityMapCutsACardOut) {
    // A red card before a green wall, its MTL opacity map ("map_d") clear on the left half and
    // opaque on the right: through the left half the wall shows, through the right the card; the
    // same card without the map hides the wall on both sides.
    QTemporaryDir home;
    FIBITMAP* mask = FreeImage_Allocate(16, 16, 8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            FreeImage_GetScanLine(mask, y)[x] = x < 8 ? 0 : 255;
    ASSERT_TRUE(SaveBitmapFile(mask, home.filePath("mask.png").toUtf8().constData()));
    FreeImage_Unload(mask);
    // OBJ, y up, unscaled: the wall at z = -10, the card of 2 x 2 at z = 0 and height 4 to 6.
    const QByteArray obj = "mtllib card.mtl\n"
                           "v -5 0 -10\nv 5 0 -10\nv 5 10 -10\nv -5 10 -10\n"
                           "v -1 4 0\nv 1 4 0\nv 1 6 0\nv -1 6 0\n"
                           "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                           "usemtl wall\nf 1 2 3 4\nusemtl card\nf 5/1 6/2 7/3 8/4\n";
    ASSERT_TRUE(WriteFile(home.filePath("card.obj"), obj));
    // The camera 10 in front of the card (z up now: the file's z is -y), seeing just its height.
    Camera camera;
    camera.position = {0, -10, 5};
    camera.direction = {0, 1, 0};
    camera.up = {0, 0, 1};
    camera.target = {0, 0, 5};
    camera.fov = 0.2f;
    for (bool withMap : {true, false}) {
        SCOPED_TRACE(withMap ? "with the map" : "without");
        ASSERT_TRUE(WriteFile(home.filePath("card.mtl"), QByteArray("newmtl wall\nKd 0 0.8 0\n"
                                                                    "newmtl card\nKd 0.8 0 0\n") +
                                                             (withMap ? "map_d mask.png\n" : "")));
        PushedModel pushed(home, {home.filePath("card.obj"), "--scale", "1"});
        RendererController* c = pushed.controller;
        ASSERT_TRUE(c) << pushed.errors();
        const Vec3 left = c->renderPixel(camera, 4, 6), right = c->renderPixel(camera, 11, 6);
        EXPECT_GT(right.z, right.y) << "the card's opaque half";  // B, G, R: red over green
        if (withMap)
            EXPECT_GT(left.y, left.z) << "the wall through the clear half";
        else
            EXPECT_GT(left.z, left.y) << "the card without its map";
    }
}
