#pragma once

// An outgoing D-Bus call that waits for its answer in a local event loop, for the plug-in and the
// tests; the viewer never waits like this. The loop keeps serving
// incoming D-Bus calls (so that calls may nest in both directions without deadlock) but no user
// input. A call that times out is answered with a D-Bus error message, like any failed call.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include "service/ServiceNames.h"

QDBusMessage CallAndWait(const QDBusConnection& connection, const QDBusMessage& call,
                         int timeoutMs = kDefaultCallTimeoutMs);

// The answer of a call sent with asyncCall(call, timeoutMs), waited for in the same way.
QDBusMessage WaitForReply(const QDBusPendingCall& pending, const QDBusMessage& call, int timeoutMs);
