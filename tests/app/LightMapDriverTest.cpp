// The window's light-map action, headless: the mesh-size sheet and its range, the process-wide
// generation lock, the update question, Cancel, and the frame with the maps afterwards.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <mutex>
#include <new>
#include <system_error>

#include "WindowTestStart.h"
#include "app/LightMapDriver.h"
#include "app/CreatePresetSheet.h"
#include "app/LightMapProgressSheet.h"
#include "app/LumaroamController.h"
#include "app/LumaroamPresetsController.h"
#include "app/LumaroamRenderer.h"
#include "app/LumaroamWindow.h"
#include "app/LumaroamTableView.h"
#include "app/MeshSizeSheet.h"
#include "app/MovieGenerator.h"
#include "RendererTestSeam.h"
#include "ThreadCreationFailure.h"

namespace {

// The one message for any rejected entry: out of range on either side, or not a number.
const QString kRangeText = QStringLiteral("The mesh size must be 0.1 - 100000.");

// Fixture: each test starts with one prepared window in first; open() makes further windows on the
// same plug-in and defaults.
class LightMapWindow : public testing::Test {
protected:
    void SetUp() override {
        StartWindowTest(dir, defaults, plugin, 8);
        if (HasFatalFailure())
            return;
        first = open();
    }

    std::unique_ptr<LumaroamController> open() {
        auto c = OpenController(plugin, *defaults);
        UploadRoomAndPrepare(*c);
        // Two lighting workers per window, so each bake runs its lighting on more than one thread.
        c->lightMapDriver()->setWorkerCount(2);
        return c;
    }

    // Opens the mesh-size sheet of c and presses OK with text in its field.
    static MeshSizeSheet* EnterMeshSize(LumaroamController& c, const QString& text) {
        c.showCreateLightMap();
        MeshSizeSheet* sheet = c.lightMapDriver()->meshSizeSheet();
        // Null when showCreateLightMap put up no sheet; otherwise the sheet is returned after OK,
        // whether or not it accepted the text.
        if (!sheet)
            return nullptr;
        sheet->meshSizeTextField()->setText(text);
        sheet->ok();
        return sheet;
    }

    // Waits for the bake's finish report and the frame after it.
    static bool WaitForFinish(LumaroamController& c, QSignalSpy& finished) {
        // The frame spy starts here, so only frames shown after this call count; a frame counts
        // when its first argument is true, and it is waited for with the default timeout once the
        // finish has arrived.
        QSignalSpy frames(&c, &LumaroamController::didShowFrame);
        return WaitUntil([&] { return !finished.isEmpty(); }, 60000) && WaitUntil([&] {
                   for (const auto& f : frames)
                       if (f[0].toBool())
                           return true;
                   return false;
               });
    }

    static bool LockIsFree() {
        // The lock counts as free when a fresh lock object can take it.
        bake::GenerationLock probe;
        return probe.TryAcquire();
    }

    static RendererFacts Facts(LumaroamController& c) { return RendererTestSeam::Facts(*c.renderer()); }

    // A whole bake of c at mesh size 20 (the room's walls are 200 units: ten texels a side).
    bool Bake(LumaroamController& c) {
        QSignalSpy finished(c.lightMapDriver(), &LightMapDriver::lightMapFinished);
        if (!EnterMeshSize(c, QStringLiteral("20")))
            return false;
        // True only for a finish whose first argument is false, as a completed or cancelled bake
        // reports, followed by its frame.
        return WaitForFinish(c, finished) && !finished.first()[0].toBool();
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    FakePlugin plugin;
    std::unique_ptr<LumaroamController> first;
};

}  // namespace

TEST_F(LightMapWindow, MeshSizeSheetAcceptsOnlyTheRange) {
    // Both ends of the range are accepted; values just outside them, and text that is not a
    // number, are refused.
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"0.1", true}, {"100000", true}, {"0.09", false}, {"100001", false}, {"abc", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new sheet per case, parented to the window and deleted at the end of the case, so no
        // alert or result carries over.
        auto* sheet = new MeshSizeSheet(2.0f, first->window());
        sheet->open();
        sheet->meshSizeTextField()->setText(QString::fromLatin1(c.text));
        sheet->ok();
        EXPECT_EQ(sheet->result() == QDialog::Accepted, c.accepted);
        // A refused entry leaves the sheet open with an alert.
        EXPECT_EQ(sheet->isVisible(), !c.accepted);
        if (!c.accepted) {
            ASSERT_TRUE(sheet->alert());
            EXPECT_EQ(sheet->alert()->informativeText(), kRangeText);
        }
        delete sheet;
    }
}

TEST_F(LightMapWindow, CancellingTheMeshSizeSheetKeepsTheStoredSize) {
    const float before = first->renderer()->settings().meshSize();
    first->showCreateLightMap();
    MeshSizeSheet* sheet = first->lightMapDriver()->meshSizeSheet();
    ASSERT_TRUE(sheet);
    sheet->meshSizeTextField()->setText(QStringLiteral("33"));
    // Rejecting must not write the typed 33 into the settings, start a bake or take the lock.
    sheet->reject();
    EXPECT_EQ(first->renderer()->settings().meshSize(), before);
    EXPECT_FALSE(first->lightMapDriver()->isRunning());
    EXPECT_TRUE(LockIsFree());
}

TEST_F(LightMapWindow, ABakeTurnsTheMapsOnAndRendersTheSettingsMode) {
    QSignalSpy finished(first->lightMapDriver(), &LightMapDriver::lightMapFinished);
    ASSERT_TRUE(EnterMeshSize(*first, QStringLiteral("20")));
    // OK stores the size in the renderer's settings as the bake starts.
    EXPECT_EQ(first->renderer()->settings().meshSize(), 20.0f);
    LightMapProgressSheet* progress = first->lightMapDriver()->progressSheet();
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    // The progress sheet is up at once, showing its first status.
    EXPECT_EQ(progress->statusLabel()->text(), QStringLiteral("Initializing..."));
    // The bake holds the process-wide lock from OK until it finishes.
    EXPECT_FALSE(LockIsFree());
    ASSERT_TRUE(WaitForFinish(*first, finished));
    // False: the bake did not fail.
    EXPECT_FALSE(finished.first()[0].toBool());

    const RendererFacts r = Facts(*first);
    EXPECT_TRUE(r.useLightMap);
    EXPECT_FALSE(r.lightMapBusy);
    EXPECT_NE(r.lightMapCount, 0u);
    EXPECT_TRUE(first->renderer()->lightMapBake().hasLightMaps());
    EXPECT_TRUE(r.firstMeshHasLightMap);
    // With the maps on, the renderer asks for a Settings-mode frame.
    EXPECT_EQ(r.requestedMode, RenderMode::Settings);
    // The progress sheet is gone and the lock released once the finish has reached the window.
    EXPECT_FALSE(first->lightMapDriver()->progressSheet());
    EXPECT_FALSE(first->lightMapDriver()->isRunning());
    EXPECT_TRUE(LockIsFree());
}

// A bake of a fraction of a second still reports each of its phases, in order, before its finish.
TEST_F(LightMapWindow, AShortBakeReportsEachPhaseToTheWindow) {
    QSignalSpy progressed(first->lightMapDriver(), &LightMapDriver::lightMapProgressed);
    ASSERT_TRUE(Bake(*first));
    QStringList phases;
    // Each report carries a percentage from 0 to 100 and a phase label; consecutive repeats of a
    // label collapse into one entry.
    for (const QList<QVariant>& report : progressed) {
        EXPECT_GE(report[0].toInt(), 0);
        EXPECT_LE(report[0].toInt(), 100);
        if (phases.isEmpty() || phases.last() != report[1].toString())
            phases << report[1].toString();
    }
    // Index of the first phase whose label starts with the prefix, or -1.
    const auto at = [&](const char* prefix) {
        for (qsizetype i = 0; i < phases.size(); ++i)
            if (phases[i].startsWith(QLatin1String(prefix)))
                return i;
        return qsizetype(-1);
    };
    const qsizetype preparing = at("Preparing the lightmap generation"),
                    lighting = at("Generating lightmaps");
    EXPECT_GE(preparing, 0) << phases.join(QStringLiteral(" | ")).toStdString();
    // Preparing must come first and lighting after it; on failure, the messages print the
    // collapsed phase list joined by " | ".
    EXPECT_GT(lighting, preparing) << phases.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(LightMapWindow, ASecondWindowIsToldToWaitAndTheFirstRunsOn) {
    auto second = open();
    QSignalSpy finished(first->lightMapDriver(), &LightMapDriver::lightMapFinished);
    ASSERT_TRUE(EnterMeshSize(*first, QStringLiteral("20")));
    // The first bake's finish can reach the window only through the event loop: it still runs.
    ASSERT_TRUE(first->lightMapDriver()->isRunning());
    // The second window's OK meets the lock held by the first, so it gets an alert and starts
    // nothing.
    ASSERT_TRUE(EnterMeshSize(*second, QStringLiteral("20")));
    QMessageBox* alert = second->lightMapDriver()->alert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Can only generate one light map at a time."));
    EXPECT_FALSE(second->lightMapDriver()->isRunning());

    ASSERT_TRUE(WaitForFinish(*first, finished));
    EXPECT_FALSE(finished.first()[0].toBool());
    EXPECT_TRUE(first->renderer()->lightMapBake().hasLightMaps());
    // Only the first window got maps, and the lock is free once its bake is done.
    EXPECT_FALSE(second->renderer()->lightMapBake().hasLightMaps());
    EXPECT_TRUE(LockIsFree());
}

TEST_F(LightMapWindow, CancelOnTheUpdateQuestionKeepsTheOldMaps) {
    ASSERT_TRUE(Bake(*first));
    const RendererFacts before = Facts(*first);
    ASSERT_NE(before.lightMapCount, 0u);

    // With maps already present, OK first asks whether to update them, with Update as the default,
    // and the lock is held while the question is up.
    ASSERT_TRUE(EnterMeshSize(*first, QStringLiteral("20")));
    QMessageBox* question = first->lightMapDriver()->alert();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->informativeText(), QStringLiteral("Do you update the lightmap?"));
    EXPECT_EQ(question->defaultButton()->text(), QStringLiteral("Update"));
    EXPECT_FALSE(LockIsFree());
    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* b : question->buttons())
        if (b->text() == QStringLiteral("Cancel"))
            cancel = b;
    ASSERT_TRUE(cancel);
    cancel->click();
    // The lock may be freed only after events run, so the test waits for it.
    EXPECT_TRUE(WaitUntil([&] { return LockIsFree(); }));
    EXPECT_FALSE(first->lightMapDriver()->isRunning());
    const RendererFacts after = Facts(*first);
    // The same number of maps and the same pixels in the first: the old maps were kept.
    ASSERT_EQ(after.lightMapCount, before.lightMapCount);
    EXPECT_EQ(after.firstLightMapPixels, before.firstLightMapPixels);
}

TEST_F(LightMapWindow, ACancelledBakeEndsWithMapsOnAndASettingsFrame) {
    QSignalSpy finished(first->lightMapDriver(), &LightMapDriver::lightMapFinished);
    ASSERT_TRUE(EnterMeshSize(*first, QStringLiteral("20")));
    LightMapProgressSheet* progress = first->lightMapDriver()->progressSheet();
    ASSERT_TRUE(progress);
    // Escape on the sheet, as the Cancel button does.
    QTest::keyClick(progress, Qt::Key_Escape);
    ASSERT_TRUE(WaitForFinish(*first, finished));
    // A cancelled bake is not reported as a failure; it leaves the maps switched on with none
    // made, and a Settings frame requested.
    EXPECT_FALSE(finished.first()[0].toBool());
    const RendererFacts r = Facts(*first);
    EXPECT_TRUE(r.useLightMap);
    EXPECT_EQ(r.lightMapCount, 0u);
    EXPECT_EQ(r.requestedMode, RenderMode::Settings);
    EXPECT_TRUE(LockIsFree());
}

TEST_F(LightMapWindow, ABakeWhoseThreadsCannotBeMadeIsRefusedWithAMessageAndTheWindowGoesOn) {
    // The lighting's workers are started on the bake's own thread; what their creation throws
    // leaves the bake the way the hook's exception does.
    first->lightMapDriver()->setProgressHook([](int) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread creation");
    });
    QSignalSpy finished(first->lightMapDriver(), &LightMapDriver::lightMapFinished);
    ASSERT_TRUE(EnterMeshSize(*first, QStringLiteral("20")));
    ASSERT_TRUE(WaitForFinish(*first, finished));
    // True marks the failure, and the window then shows the general failure message.
    EXPECT_TRUE(finished.first()[0].toBool());
    QMessageBox* alert = first->lightMapDriver()->alert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Creating the light map has failed."));
    EXPECT_EQ(Facts(*first).lightMapCount, 0u);
    EXPECT_TRUE(LockIsFree());
    // The window goes on, and a bake with threads succeeds.
    alert->close();
    first->lightMapDriver()->setProgressHook(nullptr);
    // Without the hook, the next bake on the same window succeeds.
    EXPECT_TRUE(Bake(*first));
    EXPECT_GT(Facts(*first).lightMapCount, 0u);
}

// The window's bake thread is made for its first bake: one that cannot start refuses that bake with
// the message, and the next bake makes it.
TEST_F(LightMapWindow, AFirstBakeWithoutItsThreadIsRefusedWithAMessageAndTheWindowGoesOn) {
    {
        // While noThreads lives, thread creation is refused; at least one refusal must have
        // happened during OK.
        ThreadCreationFailure noThreads;
        ASSERT_TRUE(EnterMeshSize(*first, QStringLiteral("20")));
        EXPECT_GT(ThreadCreationFailure::Refused(), 0);
    }
    QMessageBox* alert = first->lightMapDriver()->alert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Creating the light map has failed."));
    // The refused bake released the lock and left the driver idle.
    EXPECT_FALSE(first->lightMapDriver()->isRunning());
    EXPECT_TRUE(LockIsFree());
    alert->close();
    EXPECT_TRUE(Bake(*first));
    EXPECT_GT(Facts(*first).lightMapCount, 0u);
}

TEST_F(LightMapWindow, ABakeOutOfMemoryIsReportedAndLeavesNoMaps) {
    std::atomic<int> reports{0};
    // Only the first progress report throws bad_alloc.
    first->lightMapDriver()->setProgressHook([&](int) {
        if (reports++ == 0)
            throw std::bad_alloc();
    });
    QSignalSpy finished(first->lightMapDriver(), &LightMapDriver::lightMapFinished);
    ASSERT_TRUE(EnterMeshSize(*first, QStringLiteral("20")));
    ASSERT_TRUE(WaitForFinish(*first, finished));
    // One finish for the whole bake, flagged as a failure, with the memory message rather than the
    // general one.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished.first()[0].toBool());
    QMessageBox* alert = first->lightMapDriver()->alert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("Creating the light map has failed due to the lack of memory."));
    const RendererFacts r = Facts(*first);
    EXPECT_EQ(r.lightMapCount, 0u);
    // The maps stay switched on though none exist, as after a cancel.
    EXPECT_TRUE(r.useLightMap);
    EXPECT_EQ(r.requestedMode, RenderMode::Settings);
    EXPECT_TRUE(LockIsFree());
}

TEST_F(LightMapWindow, LightFactorsEditedDuringABakeWaitForItsEnd) {
    QSignalSpy finished(first->lightMapDriver(), &LightMapDriver::lightMapFinished);
    ASSERT_TRUE(EnterMeshSize(*first, QStringLiteral("20")));
    const float before = Facts(*first).lightFactors.sun;
    // Changed in the settings while the bake runs.
    first->renderer()->settings().setSun(before + 0.5f);
    // Read by the bake: untouched until it is over.
    EXPECT_EQ(Facts(*first).lightFactors.sun, before);
    ASSERT_TRUE(WaitForFinish(*first, finished));
    // The new value reaches the renderer once the bake has finished.
    EXPECT_EQ(Facts(*first).lightFactors.sun, before + 0.5f);
}

TEST_F(LightMapWindow, ClosingTheWindowStopsTheBakeAndFreesTheLock) {
    ASSERT_TRUE(EnterMeshSize(*first, QStringLiteral("20")));
    ASSERT_TRUE(first->lightMapDriver()->isRunning());
    // Closing stops the bake and frees the lock before close returns.
    first->window()->close();
    EXPECT_FALSE(first->lightMapDriver()->isRunning());
    EXPECT_TRUE(LockIsFree());
    // A finish report still on its way finds nothing to end.
    QCoreApplication::processEvents();
    // Destroying the controller afterwards still leaves the lock free.
    first.reset();
    EXPECT_TRUE(LockIsFree());
}

TEST_F(LightMapWindow, NoAnimationOrMovieStartsWhileABakeHoldsTheRenderer) {
    LumaroamPresetsController* pc = first->presetsController();
    // The presets must finish loading before any is recorded.
    ASSERT_TRUE(WaitUntil([&] { return !pc->isLoadingPresets(); }));
    // A recorded path of two key frames: it plays, and a movie can be made of it.
    const auto look = [&](float x) {
        const Vec3 position{x, 0, 70}, direction{1, 0, 0};
        first->renderer()->requests().render(
            Camera{position, direction, {0, 0, 1}, 0.8f, position + direction}, RenderMode::Navigation);
    };
    look(-50);
    // The two recording calls around the move to x -40 record the two-key-frame path that
    // addPreset then stores as the only preset.
    pc->recordCameraMovement();
    look(-40);
    pc->cameraDidMove();
    pc->recordCameraMovement();
    ASSERT_TRUE(pc->createPresetSheet());
    pc->createPresetSheet()->addPreset();
    ASSERT_EQ(pc->presetList().size(), 1u);
    // Selecting the preset enables movie generation.
    pc->tableView()->selectRows({0});
    ASSERT_TRUE(pc->generateMovieButton()->isEnabled());
    const QString moviePath = dir.filePath(QStringLiteral("during-bake.mp4"));

    // Refused with the mesh-size sheet up and while the bake runs; the bake's finish can reach the
    // window only through the event loop, so it still runs between these calls.
    QSignalSpy animations(pc, &LumaroamPresetsController::animationStateChanged);
    QSignalSpy movies(pc, &LumaroamPresetsController::generateMovieRequested);
    first->showCreateLightMap();
    ASSERT_TRUE(first->lightMapDriver()->meshSizeSheet());
    // With only the mesh-size sheet up, activating the preset already starts no animation.
    pc->activatePreset();
    EXPECT_EQ(animations.size(), 0);
    first->lightMapDriver()->meshSizeSheet()->meshSizeTextField()->setText(QStringLiteral("20"));
    QSignalSpy finished(first->lightMapDriver(), &LightMapDriver::lightMapFinished);
    first->lightMapDriver()->meshSizeSheet()->ok();
    ASSERT_TRUE(first->lightMapDriver()->isRunning());
    // Once the bake runs, the movie button is off, and activating, generateMovie and startMovie
    // are all refused: no animation, no movie request, no file.
    EXPECT_FALSE(pc->generateMovieButton()->isEnabled());
    pc->activatePreset();
    pc->generateMovie();
    EXPECT_FALSE(first->movieGenerator()->startMovie(pc->presetList()[0], moviePath));
    EXPECT_EQ(animations.size(), 0);
    EXPECT_EQ(movies.size(), 0);
    EXPECT_FALSE(first->isAnimationRunning());
    EXPECT_FALSE(first->movieGenerator()->isRunning());
    EXPECT_FALSE(QFile::exists(moviePath));
    ASSERT_TRUE(first->lightMapDriver()->isRunning());

    // After it, the same preset plays.
    ASSERT_TRUE(WaitForFinish(*first, finished));
    // After the finish, the button is back, and activating the preset starts an animation,
    // reported as true.
    EXPECT_TRUE(pc->generateMovieButton()->isEnabled());
    pc->activatePreset();
    ASSERT_FALSE(animations.isEmpty());
    EXPECT_TRUE(animations.first()[0].toBool());
    // Waits up to 20 seconds for the animation to end before teardown.
    ASSERT_TRUE(WaitUntil([&] { return !pc->isAnimationRunning(); }, 20000));
}
