#pragma once

// Benches that talk D-Bus run on a session bus of their own, so that a desktop's bus and its
// services play no part in the figures.

#include <QProcess>

#include <cstdio>

// Starts a dbus-daemon in daemon and points this process's session bus at it; false (and a line on
// stderr naming the bench) when it does not start.
inline bool StartPrivateSessionBus(QProcess& daemon, const char* bench) {
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
    if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) {
        std::fprintf(stderr, "%s: cannot start dbus-daemon\n", bench);
        return false;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", daemon.readLine().trimmed());
    return true;
}
