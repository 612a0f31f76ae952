/*
 * Starts the real viewer as a headless child process whose data, cache and settings live under a
 * private home, and stops it again. StartViewer builds its environment with
 * HeadlessViewerEnvironment, then waits on the session bus until the viewer owns the service name
 * or exits. The caller learns which of the two happened through the why string.
 */
#include "ViewerProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "Waits.h"
#include "service/ServiceNames.h"

QProcessEnvironment HeadlessViewerEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    return env;
}

bool StartViewer(QProcess& viewer, const QString& path, const QTemporaryDir& home, QString* why) {
    // Called before the session bus is used below.
    EnsureCoreApplication();
    viewer.setProcessEnvironment(HeadlessViewerEnvironment(home));
    viewer.start(path, {});
    if (!viewer.waitForStarted(5000)) {
        *why = QStringLiteral("the viewer did not start: %1").arg(viewer.errorString());
        return false;
    }
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    const bool named = WaitUntil(
        [&] {
            // Checking the process's state as well ends the wait as soon as the viewer dies,
            // instead of after the full 30 s.
            return bus->isServiceRegistered(LRServiceName()).value() ||
                   viewer.state() == QProcess::NotRunning;
        },
        30000);
    // If the wait ended but the viewer is not running, it exited. If the wait ran out, the name
    // never came.
    if (named && viewer.state() == QProcess::Running)
        return true;
    *why = QStringLiteral("the viewer %1 before it owned %2: %3")
               .arg(named ? QStringLiteral("exited") : QStringLiteral("took too long"), LRServiceName(),
                    QString::fromLocal8Bit(viewer.readAllStandardError()));
    return false;
}

void StopViewer(QProcess& viewer) {
    // The viewer is asked to quit first and gets 10 s before it is killed.
    viewer.terminate();
    if (!viewer.waitForFinished(10000))
        viewer.kill();
}
