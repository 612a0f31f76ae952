// The viewer: publishes the model service and opens a window for every model a plug-in sends.

#include <QApplication>
#include <QElapsedTimer>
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
#include <optional>
#include <string>

#include "app/AppDelegate.h"
#include "app/LightMapDriver.h"
#include "app/LumaroamController.h"
#include "app/LumaroamWindow.h"
#include "app/MeshSizeSheet.h"
#include "app/MovieGenerator.h"
#include "app/MovieProgressSheet.h"
#include "app/PushMarks.h"
#include "app/RendererSettings.h"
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

// For the demo's console, which otherwise says nothing for minutes: every few seconds, the movie's
// frame count, when it changed.
void LogMovieProgress(LumaroamController& controller) {
    auto* timer = new QTimer(&controller);
    auto last = std::make_shared<QString>();
    QObject::connect(timer, &QTimer::timeout, &controller, [&controller, last] {
        QString line;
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

// For the demo's console: each phase of a bake as it starts, its percentage every few seconds
// within a long phase, and the end, with the time since the bake started.
void LogBakeProgress(LumaroamController& controller) {
    struct Progress {
        QElapsedTimer sinceStart, sinceLine;
        QString phase;
    };
    auto progress = std::make_shared<Progress>();
    LightMapDriver* driver = controller.lightMapDriver();
    QObject::connect(driver, &LightMapDriver::lightMapStarted, &controller, [progress, &controller] {
        progress->sinceStart.start();
        progress->sinceLine.start();
        progress->phase.clear();
        Log("light-map bake: started, mesh size %g inches",
            double(controller.renderer()->settings().meshSize()));
    });
    QObject::connect(driver, &LightMapDriver::lightMapProgressed, &controller,
                     [progress](int percent, const QString& status) {
                         const double seconds = double(progress->sinceStart.elapsed()) / 1000.0;
                         if (status != progress->phase) {
                             progress->phase = status;
                             Log("light-map bake: %.1f s: %s", seconds, qPrintable(status));
                         } else if (progress->sinceLine.elapsed() >= 3000) {
                             Log("light-map bake: %.1f s: %d%%", seconds, percent);
                         } else {
                             return;
                         }
                         progress->sinceLine.start();
                     });
    QObject::connect(driver, &LightMapDriver::lightMapFinished, &controller, [progress](bool failed) {
        Log("light-map bake: %s after %.1f s", failed ? "FAILED" : "done",
            double(progress->sinceStart.elapsed()) / 1000.0);
    });
}

// What the demo asks of its screenshot, from the viewer's environment: the window's render switches
// (LUMAROAM_LEM, LUMAROAM_AO: on or off; unset, as a new window has them) and a light-map bake first
// (LUMAROAM_BAKE: "stored" for the model's stored mesh size, or a mesh size typed into the Light
// Map sheet: in the window's units, inches, and kept by the model as whatever the sheet is given).
struct ScreenshotRequest {
    QString file;
    std::optional<bool> lem, ao;
    bool bake = false;
    QString meshSize;  // empty: the model's stored one
};

// The variable's switch; false with the reason when it holds neither on nor off.
bool ReadSwitch(const char* name, std::optional<bool>* value, QString* error) {
    const QString text = qEnvironmentVariable(name);
    if (text.isEmpty())
        return true;
    if (text != QLatin1String("on") && text != QLatin1String("off")) {
        *error = QStringLiteral("%1=%2: on or off").arg(QLatin1String(name), text);
        return false;
    }
    *value = text == QLatin1String("on");
    return true;
}

// Null when LUMAROAM_SCREENSHOT is not set; false with the reason when a variable holds what it
// cannot mean.
bool ReadScreenshotRequest(std::optional<ScreenshotRequest>* request, QString* error) {
    ScreenshotRequest r;
    r.file = qEnvironmentVariable("LUMAROAM_SCREENSHOT");
    if (r.file.isEmpty())
        return true;
    if (!ReadSwitch("LUMAROAM_LEM", &r.lem, error) || !ReadSwitch("LUMAROAM_AO", &r.ao, error))
        return false;
    const QString bake = qEnvironmentVariable("LUMAROAM_BAKE").trimmed();
    r.bake = !bake.isEmpty();
    if (r.bake && bake != QLatin1String("stored")) {
        if (!MeshSizeSheet::IsAllowed(MeshSizeSheet::MeshSizeFromText(bake))) {
            *error = QStringLiteral("LUMAROAM_BAKE=%1: a mesh size from %2 to %3 in inches (the "
                                    "window's units), or stored")
                         .arg(bake)
                         .arg(MeshSizeSheet::kMinimum)
                         .arg(MeshSizeSheet::kMaximum);
            return false;
        }
        r.meshSize = bake;
    }
    *request = std::move(r);
    return true;
}

// Sets the window's LEM and AO switches as the request asks, as their buttons would; true when one
// changed, and so the window renders again.
bool ApplySwitches(LumaroamController& controller, const ScreenshotRequest& request) {
    const RendererSettings& settings = controller.renderer()->settings();
    bool changed = false;
    if (request.lem && *request.lem != settings.useLEM()) {
        controller.toggleLEM();
        changed = true;
    }
    if (request.ao && *request.ao != settings.useAO()) {
        controller.toggleAO();
        changed = true;
    }
    return changed;
}

// What the Light Map button does, with the request's mesh size typed into its sheet and OK pressed;
// false with a log line when the window refused it.
bool StartBake(LumaroamController& controller, const ScreenshotRequest& request) {
    controller.showCreateLightMap();
    MeshSizeSheet* sheet = controller.lightMapDriver()->meshSizeSheet();
    if (!sheet) {
        Log("light-map bake: the window refused it");
        return false;
    }
    if (!request.meshSize.isEmpty())
        sheet->meshSizeTextField()->setText(request.meshSize);
    sheet->ok();
    if (!controller.lightMapDriver()->isRunning()) {
        Log("light-map bake: not started (mesh size %s: from %g to %g)",
            qPrintable(sheet->meshSizeTextField()->text()), MeshSizeSheet::kMinimum, MeshSizeSheet::kMaximum);
        return false;
    }
    return true;
}

// For the demo script only: LUMAROAM_SCREENSHOT=<file> saves the first model window once its first
// complete frame is shown, then quits. The frame is the first complete one after the switches were
// set, and, with a bake, the first complete one with the maps on.
void InstallScreenshotHook(AppDelegate& delegate, ScreenshotRequest request) {
    delegate.setControllerCreatedHook([request](LumaroamController& controller) {
        enum class Stage {
            FirstFrame,
            Switched,
            Baking,
            FrameWithMaps,
            Taken
        };
        auto stage = std::make_shared<Stage>(Stage::FirstFrame);
        if (request.bake)
            LogBakeProgress(controller);
        QObject::connect(controller.lightMapDriver(), &LightMapDriver::lightMapFinished, &controller,
                         [stage](bool failed) {
                             if (*stage != Stage::Baking)
                                 return;
                             if (failed)
                                 QApplication::exit(1);
                             *stage = Stage::FrameWithMaps;
                         });
        QObject::connect(&controller, &LumaroamController::didShowFrame, &controller,
                         [request, stage, &controller](bool isDone) {
                             if (!isDone)
                                 return;
                             switch (*stage) {
                                 case Stage::FirstFrame:
                                     if (ApplySwitches(controller, request)) {
                                         *stage = Stage::Switched;
                                         return;
                                     }
                                     [[fallthrough]];
                                 case Stage::Switched:
                                     if (!request.bake)
                                         break;
                                     *stage = Stage::Baking;
                                     if (!StartBake(controller, request))
                                         QApplication::exit(1);
                                     return;
                                 case Stage::FrameWithMaps:
                                     break;
                                 case Stage::Baking:
                                 case Stage::Taken:
                                     return;
                             }
                             *stage = Stage::Taken;
                             SaveScreenshot(controller, request.file);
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
        LogMovieProgress(controller);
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
    std::optional<ScreenshotRequest> screenshot;
    QString error;
    if (!ReadScreenshotRequest(&screenshot, &error)) {
        std::fprintf(stderr, "lumaroam: %s\n", qPrintable(error));
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumaroam"));
    UserDefaults& defaults = UserDefaults::standard();
    AppDelegate delegate(defaults);
    if (screenshot)
        InstallScreenshotHook(delegate, *screenshot);
    InstallMovieHook(delegate, defaults);
    InstallPushMarksHook(delegate);
    if (!delegate.applicationDidFinishLaunching(&error)) {
        std::fprintf(stderr, "lumaroam: %s\n", qPrintable(error));
        return 1;
    }
    Log("waiting for a model on the session bus");
    return app.exec();
}
