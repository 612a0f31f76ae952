/*
 * Blocks the calling code until a D-Bus call's answer arrives. CallAndWait sends the call with
 * asyncCall, and WaitForReply runs a local event loop that ends when the watcher reports the
 * answer or a guard timer fires. A call still unfinished after that gets a Timeout error reply
 * made from the call itself.
 */
#include "service/DBusCallWait.h"

#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QTimer>

QDBusMessage CallAndWait(const QDBusConnection& connection, const QDBusMessage& call, int timeoutMs) {
    return WaitForReply(connection.asyncCall(call, timeoutMs), call, timeoutMs);
}

QDBusMessage WaitForReply(const QDBusPendingCall& pending, const QDBusMessage& call, int timeoutMs) {
    if (!pending.isFinished()) {
        QEventLoop loop;
        QDBusPendingCallWatcher watcher(pending);
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        // The bus answers with a timeout error itself; this guard only covers a lost connection.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The guard is set 2000 ms past the call's own timeout, so the bus's Timeout error
        // normally ends the loop first.
        guard.start(timeoutMs + 2000);
        if (!pending.isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!pending.isFinished())
        return call.createErrorReply(QDBusError::Timeout, QStringLiteral("no answer in time"));
    return pending.reply();
}
