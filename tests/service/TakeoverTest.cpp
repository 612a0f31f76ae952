// The modelling tool restarted again and again on a model whose window is built: the reference
// plug-in as a separate process against the application's own service and windows, on a private
// bus. Each new plug-in takes the window over, and the window reads the presets from it.

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include "PluginEnvironment.h"
#include "Waits.h"
#include "app/AppDelegate.h"
#include "app/CreatePresetSheet.h"
#include "app/LumaroamController.h"
#include "app/LumaroamPresetsController.h"
#include "app/LumaroamWindow.h"
#include "app/UserDefaults.h"
#include "service/LRDocument.h"
#include "service/LRServerObject.h"
#include "service/SceneInput.h"

namespace {

void EnsureWidgetsApplication() {
    static int argc = 1;
    static char name[] = "test_service_takeover";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

class Takeover : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureWidgetsApplication();
        ASSERT_TRUE(home.isValid());
        defaults = std::make_unique<UserDefaults>(home.filePath(QStringLiteral("defaults.conf")));
        delegate = std::make_unique<AppDelegate>(*defaults);
        delegate->setControllerCreatedHook([this](LumaroamController& c) { windows.push_back(&c); });
        QString error;
        ASSERT_TRUE(delegate->applicationDidFinishLaunching(&error)) << error.toStdString();
    }

    void TearDown() override {
        for (auto& p : plugins)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        // A window left open at the process's exit can still be drawing its sky with OpenGL while
        // the driver is torn down; each goes with its renderer now.
        for (const QPointer<LumaroamController>& window : windows)
            if (window)
                window->window()->close();
        EXPECT_TRUE(WaitUntil([&] {
            return std::all_of(windows.begin(), windows.end(), [](const auto& w) { return w.isNull(); });
        }));
        LRServerObject::sharedServerObject().unpublish();
    }

    // A plug-in run of the same model with the same side store, as the modelling tool makes it.
    QProcess* run() {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(PluginEnvironment(home));
        p->start(QStringLiteral(LR_PLUGIN_PATH), {"--generate-triangles", "2000", "--store",
                                                  home.filePath(QStringLiteral("model.lumaroam.json"))});
        EXPECT_TRUE(p->waitForStarted(5000));
        plugins.push_back(std::move(p));
        return plugins.back().get();
    }

    QTemporaryDir home;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<QPointer<LumaroamController>> windows;
    std::vector<std::unique_ptr<QProcess>> plugins;
};

TEST_F(Takeover, RerunningThePluginOnABuiltModelHandsTheWindowToEachNewRun) {
    LRServerObject& server = LRServerObject::sharedServerObject();
    QProcess* plugin = run();
    ASSERT_TRUE(WaitUntil([&] { return !windows.empty() && windows[0]->hasPreparedRendering(); }, 60000))
        << plugin->readAllStandardError().toStdString();
    LumaroamController* window = windows[0];
    const QString guid = window->renderer()->pluginLink().document()->modelGUID();
    // The window knows the process behind its plug-in, for the shares that count by process.
    EXPECT_EQ(window->renderer()->pluginLink().document()->process(), plugin->processId());
    LumaroamPresetsController* presets = window->presetsController();

    constexpr int kRuns = 10;
    for (int rerun = 1; rerun <= kRuns; ++rerun) {
        // One more view preset, stored by the running plug-in: a ping answered after the store's
        // calls shows that they have been taken.
        ASSERT_TRUE(WaitUntil([&] { return !presets->isLoadingPresets() && presets->validateAddView(); }))
            << "run " << rerun;
        presets->addPresetView();
        presets->createPresetSheet()->addPreset();
        ASSERT_EQ(int(presets->presetList().size()), rerun);
        bool pinged = false;
        window->renderer()->pluginLink().document()->checkClient([&] { pinged = true; });
        ASSERT_TRUE(WaitUntil([&] { return pinged; }));

        // The modelling tool goes away and comes back.
        const QString previous = window->renderer()->pluginLink().document()->clientService();
        plugin->kill();
        ASSERT_TRUE(plugin->waitForFinished(10000));
        ASSERT_TRUE(WaitUntil([&] { return !window->renderer()->pluginLink().document()->isConnected(); }));
        plugin = run();
        ASSERT_TRUE(WaitUntil(
            [&] {
                LRDocument* d = window->renderer()->pluginLink().document();
                return d->isConnected() && d->clientService() != previous && window->hasPreparedRendering() &&
                       !presets->isLoadingPresets() && int(presets->presetList().size()) == rerun;
            },
            60000))
            << "run " << rerun << ": " << presets->presetList().size() << " presets, "
            << plugin->readAllStandardError().toStdString();
        // Taken over, the window's document names the new run's process.
        EXPECT_EQ(window->renderer()->pluginLink().document()->process(), plugin->processId()) << rerun;
    }
    // One window, showing the last run's model, with every preset made along the way.
    EXPECT_EQ(windows.size(), 1u);
    EXPECT_EQ(server.modelCount(), 1);
    EXPECT_EQ(server.controllerForModel(guid), window);
    EXPECT_TRUE(window->sceneInput()->isSceneBuilt());
    EXPECT_EQ(int(presets->presetList().size()), kRuns);
    EXPECT_EQ(plugin->state(), QProcess::Running);
}

}  // namespace
