#pragma once

// Benches that talk D-Bus run on a session bus of their own, so that a desktop's bus and its
// services play no part in the figures.

#include <QProcess>

#include <cstdio>

// A dbus-daemon for this process's session bus. It is ended with SIGTERM and waited for, however
// the bench returns: killed, the daemon would leave its socket in the temporary folder.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    ~PrivateSessionBus() { Stop(); }

    // Starts the daemon and points this process's session bus at it; false (and a line on stderr
    // naming the bench) when it does not start.
    bool Start(const char* bench) {
        daemon_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) {
            std::fprintf(stderr, "%s: cannot start dbus-daemon\n", bench);
            Stop();
            return false;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", daemon_.readLine().trimmed());
        return true;
    }

    void Stop() {
        if (daemon_.state() == QProcess::NotRunning)
            return;
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }

private:
    QProcess daemon_;
};
