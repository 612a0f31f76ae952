// The viewer: publishes the model service and opens a window for every model a plug-in sends.

#include <QApplication>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/AppDelegate.h"
#include "app/LumaroamController.h"
#include "app/LumaroamWindow.h"
#include "app/MovieGenerator.h"
#include "app/SampleHouseTour.h"
#include "app/UserDefaults.h"
#include "base/Log.h"
#include "presets/TourAnimationPreset.h"

namespace {

// For the demo script only: LUMAROAM_SCREENSHOT=<file> saves the first model window once its first
// complete frame is shown, then quits.
void InstallScreenshotHook(AppDelegate& delegate) {
    const char* path = std::getenv("LUMAROAM_SCREENSHOT");
    if (!path || !*path)
        return;
    const QString file = QString::fromLocal8Bit(path);
    delegate.setControllerCreatedHook([file](LumaroamController& controller) {
        QObject::connect(&controller, &LumaroamController::didShowFrame, &controller,
                         [file, &controller](bool isDone) {
                             static bool taken = false;
                             if (!isDone || taken)
                                 return;
                             taken = true;
                             // Let the frame paint first.
                             QTimer::singleShot(200, &controller, [file, &controller] {
                                 const bool saved = controller.window()->grab().save(file);
                                 Log("screenshot %s: %s", qPrintable(file), saved ? "saved" : "FAILED");
                                 QApplication::exit(saved ? 0 : 1);
                             });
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

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumaroam"));
    UserDefaults& defaults = UserDefaults::standard();
    AppDelegate delegate(defaults);
    InstallScreenshotHook(delegate);
    InstallMovieHook(delegate, defaults);
    QString error;
    if (!delegate.applicationDidFinishLaunching(&error)) {
        std::fprintf(stderr, "lumaroam: %s\n", qPrintable(error));
        return 1;
    }
    Log("waiting for a model on the session bus");
    return app.exec();
}
