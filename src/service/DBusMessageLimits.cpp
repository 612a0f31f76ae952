/*
 * Estimates what a received call holds, by summing byte counts per argument and counting
 * descriptor arguments, and lifts libdbus's receive limits on a connection. Byte arrays count
 * their length, strings their UTF-8 length, and string lists add 8 per entry. Variants count what
 * they hold plus 8, paths and signatures their length, and any other argument 8.
 */
#include "service/DBusMessageLimits.h"

#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QStringList>

#include <dbus/dbus.h>

#include <climits>

namespace {

qint64 Utf8Bytes(const QString& s) {
    qint64 bytes = 0;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        // A surrogate pair is four bytes: two for each half.
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return bytes;
}

qint64 VariantBytes(const QVariant& v) {
    switch (v.metaType().id()) {
        case QMetaType::QByteArray:
            return v.toByteArray().size();
        case QMetaType::QString:
            return Utf8Bytes(v.toString());
        case QMetaType::QStringList: {
            qint64 bytes = 0;
            for (const QString& s : v.toStringList())
                bytes += Utf8Bytes(s) + 8;
            return bytes;
        }
        default:
            break;
    }
    if (v.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path().size();
    if (v.metaType() == QMetaType::fromType<QDBusSignature>())
        return v.value<QDBusSignature>().signature().size();
    if (v.metaType() == QMetaType::fromType<QDBusVariant>())
        return VariantBytes(v.value<QDBusVariant>().variant()) + 8;
    // Integers, descriptors, and structs or arrays of other types each count 8, whatever they
    // contain.
    return 8;
}

}  // namespace

qint64 MessageBytes(const QDBusMessage& message) {
    qint64 bytes = 0;
    for (const QVariant& v : message.arguments())
        bytes += VariantBytes(v);
    return bytes;
}

int MessageDescriptors(const QDBusMessage& message) {
    int count = 0;
    for (const QVariant& v : message.arguments())
        count += v.metaType() == QMetaType::fromType<QDBusUnixFileDescriptor>();
    return count;
}

bool LiftReceiveLimits(const QDBusConnection& connection) {
    // internalPointer gives the libdbus connection behind the QtDBus one; a null pointer means
    // there is none to adjust.
    auto* bus = static_cast<DBusConnection*>(connection.internalPointer());
    if (!bus)
        return false;
    // Never reached: the service refuses far smaller amounts itself (see the header).
    dbus_connection_set_max_received_size(bus, LONG_MAX);
    dbus_connection_set_max_received_unix_fds(bus, LONG_MAX);
    return true;
}
