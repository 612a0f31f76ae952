// The viewer: publishes the model service and opens a window for every model a plug-in sends.

#include <QApplication>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "app/AppDelegate.h"
#include "app/LumaroamController.h"
#include "app/LumaroamWindow.h"
#include "app/UserDefaults.h"
#include "base/Log.h"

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

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumaroam"));
    UserDefaults& defaults = UserDefaults::standard();
    AppDelegate delegate(defaults);
    InstallScreenshotHook(delegate);
    QString error;
    if (!delegate.applicationDidFinishLaunching(&error)) {
        std::fprintf(stderr, "lumaroam: %s\n", qPrintable(error));
        return 1;
    }
    Log("waiting for a model on the session bus");
    return app.exec();
}
