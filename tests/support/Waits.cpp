#include "Waits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

void EnsureCoreApplication() {
    static int argc = 1;
    static char name[] = "lumaroam_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Sleeps until an event arrives, at most a short while, then looks again.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}
