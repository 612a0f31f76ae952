// The viewer: publishes the model service and opens a window for every model a plug-in sends.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <sys/resource.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/AppDelegate.h"
#include "app/LightMapDriver.h"
#include "app/LightMapProgressSheet.h"
#include "app/LumaroamController.h"
#include "app/LumaroamWindow.h"
#include "app/MeshSizeSheet.h"
#include "app/MovieGenerator.h"
#include "app/MovieProgressSheet.h"
#include "app/PushMarks.h"
#include "app/SampleHouseTour.h"
#include "app/UserDefaults.h"
#include "base/Log.h"
#include "base/MallocArenas.h"
#include "presets/TourAnimationPreset.h"

namespace {

// Every mesh a plug-in sends in sealed arrays holds descriptors until it is complete: the usual soft
// limit of 1,024 is far below what the system lets this process have.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        Log("Cannot read the open-file limit: %s", std::strerror(errno));
        return;
    }
    if (limit.rlim_cur == limit.rlim_max)
        return;
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        Log("Cannot raise the open-file limit from %llu to %llu: %s", static_cast<unsigned long long>(soft),
            static_cast<unsigned long long>(limit.rlim_max), std::strerror(errno));
}

// Saves the model window once its frame has painted, then quits.
void SaveScreenshot(LumaroamController& controller, const QString& file) {
    // Let the frame paint first.
    QTimer::singleShot(200, &controller, [file, &controller] {
        const bool saved = controller.window()->grab().save(file);
        Log("screenshot %s: %s", qPrintable(file), saved ? "saved" : "FAILED");
        QApplication::exit(saved ? 0 : 1);
    });
}

// For the demo's console, which otherwise says nothing for minutes: every few seconds, what the
// window's bake or movie progress sheet shows, when it changed.
void LogSheetProgress(LumaroamController& controller) {
    auto* timer = new QTimer(&controller);
    auto last = std::make_shared<QString>();
    QObject::connect(timer, &QTimer::timeout, &controller, [&controller, last] {
        QString line;
        for (const auto* sheet : controller.window()->findChildren<LightMapProgressSheet*>()) {
            if (sheet->isVisible())
                line = QStringLiteral("light-map bake: %1% %2")
                           .arg(sheet->progressIndicator()->value())
                           .arg(sheet->statusLabel()->text());
        }
        for (const auto* sheet : controller.window()->findChildren<MovieProgressSheet*>()) {
            if (sheet->isVisible())
                line = QStringLiteral("movie: frame %1 of %2")
                           .arg(sheet->progressIndicator()->value())
                           .arg(sheet->progressIndicator()->maximum());
        }
        if (!line.isEmpty() && line != *last) {
            *last = line;
            Log("%s", qPrintable(line));
        }
    });
    timer->start(3000);
}

// For the demo script only: LUMAROAM_SCREENSHOT=<file> saves the first model window once its first
// complete frame is shown, then quits. With LUMAROAM_BAKE=1 (or a mesh size) that first frame starts
// a light-map bake through the window's Light Map action instead, and the screenshot is of the first
// complete frame with the maps on.
void InstallScreenshotHook(AppDelegate& delegate) {
    const char* path = std::getenv("LUMAROAM_SCREENSHOT");
    if (!path || !*path)
        return;
    const QString file = QString::fromLocal8Bit(path);
    const char* bake = std::getenv("LUMAROAM_BAKE");
    const QString meshSize =
        bake && *bake && std::string(bake) != "1" ? QString::fromLocal8Bit(bake) : QString();
    const bool baking = bake && *bake;
    delegate.setControllerCreatedHook([file, baking, meshSize](LumaroamController& controller) {
        enum class Stage {
            FirstFrame,
            Baking,
            FrameWithMaps,
            Taken
        };
        struct State {
            Stage stage = Stage::FirstFrame;
            QElapsedTimer bake;
        };
        auto state = std::make_shared<State>();
        if (baking)
            LogSheetProgress(controller);
        QObject::connect(controller.lightMapDriver(), &LightMapDriver::lightMapFinished, &controller,
                         [state](bool failed) {
                             if (state->stage != Stage::Baking)
                                 return;
                             Log("light-map bake: %s after %.1f s", failed ? "FAILED" : "done",
                                 double(state->bake.elapsed()) / 1000.0);
                             if (failed)
                                 QApplication::exit(1);
                             state->stage = Stage::FrameWithMaps;
                         });
        QObject::connect(&controller, &LumaroamController::didShowFrame, &controller,
                         [file, baking, meshSize, state, &controller](bool isDone) {
                             if (!isDone)
                                 return;
                             if (state->stage == Stage::FirstFrame && baking) {
                                 state->stage = Stage::Baking;
                                 state->bake.start();
                                 // What the Light Map button does, with OK pressed on the sheet.
                                 controller.showCreateLightMap();
                                 MeshSizeSheet* sheet = controller.lightMapDriver()->meshSizeSheet();
                                 if (!sheet) {
                                     Log("light-map bake: the window refused it");
                                     QApplication::exit(1);
                                     return;
                                 }
                                 if (!meshSize.isEmpty())
                                     sheet->meshSizeTextField()->setText(meshSize);
                                 sheet->ok();
                                 if (!controller.lightMapDriver()->isRunning()) {
                                     Log("light-map bake: not started (mesh size \"%s\")",
                                         qPrintable(meshSize));
                                     QApplication::exit(1);
                                 }
                                 return;
                             }
                             if (state->stage == Stage::FirstFrame || state->stage == Stage::FrameWithMaps) {
                                 state->stage = Stage::Taken;
                                 SaveScreenshot(controller, file);
                             }
                         });
    });
}

// For the demo script only: LUMAROAM_MOVIE=<file> makes a movie of a tour through the sample house
// once the first model window shows its first complete frame (640 x 480, 15 frames per second,
// fully shaded unless LUMAROAM_MOVIE_PREVIEW=1), then quits.
void InstallMovieHook(AppDelegate& delegate, UserDefaults& defaults) {
    const char* path = std::getenv("LUMAROAM_MOVIE");
    if (!path || !*path)
        return;
    const QString file = QString::fromLocal8Bit(path);
    const char* preview = std::getenv("LUMAROAM_MOVIE_PREVIEW");
    defaults.setValue(QStringLiteral("MovieWidth"), 640);
    defaults.setValue(QStringLiteral("MovieHeight"), 480);
    defaults.setValue(QStringLiteral("MovieFrameRate"), 15);
    defaults.setValue(QStringLiteral("MovieShouldPreview"), preview && std::string(preview) == "1");
    delegate.setControllerCreatedHook([file](LumaroamController& controller) {
        LogSheetProgress(controller);
        QObject::connect(
            &controller, &LumaroamController::didShowFrame, &controller, [file, &controller](bool isDone) {
                static bool started = false;
                if (!isDone || started)
                    return;
                started = true;
                auto tour = SampleHouseTour();
                MovieGenerator* generator = controller.movieGenerator();
                QObject::connect(generator, &MovieGenerator::finished, &controller, [file](bool written) {
                    Log("movie %s: %s", qPrintable(file), written ? "written" : "FAILED");
                    QApplication::exit(written ? 0 : 1);
                });
                if (!generator->startMovie(tour, file))
                    QApplication::exit(1);
            });
    });
}

// For the push bench: LUMAROAM_PUSH_MARKS=<file> times the first model's push (app/PushMarks.h),
// writes the marks to that file once its first complete frame is shown, then quits.
void InstallPushMarksHook(AppDelegate& delegate) {
    const char* path = std::getenv("LUMAROAM_PUSH_MARKS");
    if (!path || !*path)
        return;
    PushMarks::Enable();
    const std::string file = path;
    delegate.setControllerCreatedHook([file](LumaroamController& controller) {
        // The controller is made at the model's first service call.
        PushMarks::Take(PushMarks::Mark::FirstCall);
        QObject::connect(
            &controller, &LumaroamController::didShowFrame, &controller, [file, &controller](bool isDone) {
                static bool written = false;
                if (!isDone || written)
                    return;
                written = true;
                PushMarks::Take(PushMarks::Mark::FirstFrame);
                const SceneQueries& scene = controller.renderer()->sceneQueries();
                const bool saved = PushMarks::Write(file, scene.triangleCount(), scene.materialCount());
                if (!saved)
                    Log("push marks: cannot write %s", file.c_str());
                QApplication::exit(saved ? 0 : 1);
            });
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // Before QApplication starts its threads: each thread that allocates first would get an arena.
    if (!BoundMallocArenas())
        Log("Cannot bound the C library's memory arenas; closed windows may keep some memory");
    RaiseDescriptorLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumaroam"));
    UserDefaults& defaults = UserDefaults::standard();
    AppDelegate delegate(defaults);
    InstallScreenshotHook(delegate);
    InstallMovieHook(delegate, defaults);
    InstallPushMarksHook(delegate);
    QString error;
    if (!delegate.applicationDidFinishLaunching(&error)) {
        std::fprintf(stderr, "lumaroam: %s\n", qPrintable(error));
        return 1;
    }
    Log("waiting for a model on the session bus");
    return app.exec();
}
