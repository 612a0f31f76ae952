// The reference plug-in pushes the sample house through the service into a real renderer object,
// which then renders a small frame.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <atomic>

#include "PluginEnvironment.h"
#include "ServiceTestHost.h"
#include "render/RaytraceImpl.h"
#include "app/RaytraceSceneInput.h"

namespace {

// A controller over a real renderer object, as the application's window controller is.
class RendererController : public TestController {
public:
    explicit RendererController(DocumentHandle document) : TestController(std::move(document)) {
        RendererCallbacks callbacks;
        callbacks.finished = [](void* self, bool isDone) {
            auto* c = static_cast<RendererController*>(self);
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

    RaytraceImpl renderer;
    RaytraceSceneInput bridge{renderer};
    std::atomic<int> frames{0}, doneFrames{0};
};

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

}  // namespace
