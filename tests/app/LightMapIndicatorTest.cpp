// The statistics bar says when the frames use baked light maps: a bake changes the picture only
// slightly. Off for a new scene, on after a bake that left maps, off after one that failed.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include <atomic>
#include <new>

#include "WindowTestStart.h"
#include "app/LightMapDriver.h"
#include "app/LumaroamController.h"
#include "app/MeshSizeSheet.h"

namespace {

TEST(LightMapIndicator, ShowsWhetherTheFramesUseLightMaps) {
    // Each case starts its own window and bake: outOfMemory makes the bake fail, and shown is
    // whether the indicator is visible afterwards.
    const struct {
        const char* what;
        bool outOfMemory;
        bool shown;
    } cases[] = {
        {"a bake that leaves maps", false, true},
        {"a bake that fails for memory", true, false},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        std::unique_ptr<UserDefaults> defaults;
        FakePlugin plugin;
        StartWindowTest(dir, defaults, plugin, 8);
        // A fatal assertion inside the start helper only leaves that helper, so the test stops
        // here if the window could not start.
        ASSERT_FALSE(HasFatalFailure());
        auto controller = OpenController(plugin, *defaults);
        UploadRoomAndPrepare(*controller);
        LightMapDriver* driver = controller->lightMapDriver();
        driver->setWorkerCount(2);
        auto* indicator =
            controller->statisticsView()->findChild<QLabel*>(QStringLiteral("lightMapIndicator"));
        ASSERT_TRUE(indicator);
        EXPECT_EQ(indicator->text(), QStringLiteral("Light maps on"));
        // The text is already set while the label is hidden, so only visibility changes.
        EXPECT_TRUE(indicator->isHidden()) << c.what;

        // The counter is atomic because the hook may run on the bake's worker threads; only its
        // first call throws, so the bake fails once.
        std::atomic<int> reports{0};
        if (c.outOfMemory)
            driver->setProgressHook([&](int) {
                if (reports++ == 0)
                    throw std::bad_alloc();
            });
        // The spy is made before ok() starts the bake, so the finished signal cannot be missed.
        QSignalSpy finished(driver, &LightMapDriver::lightMapFinished);
        controller->showCreateLightMap();
        MeshSizeSheet* sheet = driver->meshSizeSheet();
        ASSERT_TRUE(sheet) << c.what;
        sheet->meshSizeTextField()->setText(QStringLiteral("20"));
        sheet->ok();
        ASSERT_TRUE(WaitUntil([&] { return !finished.isEmpty(); }, 60000)) << c.what;
        // The signal's first argument equals outOfMemory, so it is true only for the failed bake.
        EXPECT_EQ(finished.first()[0].toBool(), c.outOfMemory) << c.what;
        EXPECT_EQ(!indicator->isHidden(), c.shown) << c.what;
    }
}

}  // namespace
