#pragma once

// What a message costs the receiver, and the receive limits of a connection.
//
// libdbus stops reading a connection while the messages it has received and not yet freed exceed
// its limits (63 MiB or 4096 descriptors), and reading resumes when the last of them is freed.
// QtDBus can only resume reading on its own bus thread, but the service frees its calls and their
// answers on the GUI thread: there the resumption is refused ("Socket notifiers cannot be enabled
// or disabled from another thread") and the connection never reads again. So the service lifts
// libdbus's limits on its connection, and bounds what it holds itself: calls over kMaxMessageBytes
// are refused on the bus thread, and the calls waiting for the GUI thread have a budget.

#include <QDBusConnection>
#include <QDBusMessage>

// Bytes of the message's arguments as they travel (strings in UTF-8, arrays whole, scalars 8).
qint64 MessageBytes(const QDBusMessage& message);
// Descriptors that the message carries.
int MessageDescriptors(const QDBusMessage& message);

// Sets libdbus's limits of received messages on the connection so high that they never stop its
// reading; false when the connection has no libdbus connection behind it.
bool LiftReceiveLimits(const QDBusConnection& connection);
