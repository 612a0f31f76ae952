// Memory back when a model's window closes: windows of the sample house, pushed by the reference
// plug-in into the application's model service, opened and closed one after the other.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

#include "HostileFiles.h"
#include "PluginEnvironment.h"
#include "WindowTestSupport.h"
#include "app/AppDelegate.h"
#include "app/LumaroamController.h"
#include "app/LumaroamWindow.h"
#include "app/UserDefaults.h"
#include "base/MallocArenas.h"
#include "service/LRServerObject.h"

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;

// One window of the sample house: the plug-in pushes it, the first complete frame is shown, the
// window closes and its controller is deleted.
bool OpenAndCloseSampleHouse(AppDelegate& delegate, const QTemporaryDir& home) {
    QPointer<LumaroamController> window;
    bool completeFrame = false;
    delegate.setControllerCreatedHook([&](LumaroamController& c) {
        window = &c;
        QObject::connect(&c, &LumaroamController::didShowFrame, &c,
                         [&](bool isDone) { completeFrame = completeFrame || isDone; });
    });
    QProcess plugin;
    plugin.setProcessEnvironment(PluginEnvironment(home));
    plugin.start(QStringLiteral(LR_PLUGIN_PATH), {});
    const bool shown = plugin.waitForStarted(5000) && WaitUntil([&] { return completeFrame; }, 120000);
    EXPECT_TRUE(shown) << plugin.readAllStandardError().toStdString();
    if (window)
        window->window()->close();
    const bool closed = WaitUntil([&] { return window.isNull(); });
    EXPECT_TRUE(closed);
    if (plugin.state() != QProcess::NotRunning) {
        plugin.kill();
        plugin.waitForFinished(5000);
    }
    delegate.setControllerCreatedHook({});
    return shown && closed;
}

// The first window's memory may stay (shared tables, caches made once, the service's own); each
// later window must give back what it took, so that a user who opens models all day does not pay
// for every one. Before, each window of the sample house kept about 25 MB.
// One thing stays once, at whichever window first grows it: the top of the second malloc arena,
// which a trim leaves alone below the C library's trim threshold (twice the largest block it has
// mapped and freed; 30 MiB here, at most 64). The allowance holds that and a little more, well
// below what five windows of 25 MB would keep.
TEST(WindowMemory, ClosedWindowsOfTheSampleHouseGiveTheirMemoryBack) {
    // As the viewer's main does, before the application starts its threads.
    ASSERT_TRUE(BoundMallocArenas());
    EnsureWidgetsApplication();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run on a session bus (dbus-run-session)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.conf")));
    AppDelegate delegate(defaults);
    defaults.setValue(defaults::kClosingLastWindowQuitsApp, false);
    QString error;
    ASSERT_TRUE(delegate.applicationDidFinishLaunching(&error)) << error.toStdString();

    constexpr int kWindows = 6;
    constexpr int64_t kAllowedGrowth = 48 * kMiB;
    std::vector<int64_t> resident;
    for (int i = 0; i < kWindows; ++i) {
        ASSERT_TRUE(OpenAndCloseSampleHouse(delegate, dir)) << "window " << i + 1;
        // The memory is given back off the event loop's thread: wait for it, with a deadline.
        if (i > 0)
            WaitUntil([&] { return hostile::StatusBytes("VmRSS") - resident[0] < kAllowedGrowth; }, 10000);
        resident.push_back(hostile::StatusBytes("VmRSS"));
        std::printf("resident after window %d: %lld MiB\n", i + 1,
                    static_cast<long long>(resident.back() / kMiB));
    }
    EXPECT_LT(resident.back() - resident.front(), kAllowedGrowth)
        << "after the first window " << resident.front() / kMiB << " MiB, after the last "
        << resident.back() / kMiB << " MiB";
    LRServerObject::sharedServerObject().unpublish();
}

}  // namespace
