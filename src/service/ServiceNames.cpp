/*
 * Builds the per-user bus name and method calls to the viewer's server object. The interface of
 * each call is looked up in a table parsed once from the server introspection document.
 */
#include "service/ServiceNames.h"

#include "service/DBusMethodTable.h"

#include <unistd.h>

QString LRServiceNameForUser(unsigned uid) {
    // For uid 1000 this gives "org.lumaroam.server.u1000".
    return QStringLiteral("%1.server.u%2").arg(QLatin1String(kServicePrefix)).arg(uid);
}

QString LRServiceName() {
    return LRServiceNameForUser(getuid());
}

QDBusMessage ServerMethodCall(const QString& service, const QString& member, const QVariantList& arguments) {
    static const DBusMethodTable table(ServerIntrospectionXml());
    // An empty interface searches by member name only. An unknown member leaves the call's
    // interface empty.
    const DBusMethodInfo* method = table.find(QString(), member);
    QDBusMessage call = QDBusMessage::createMethodCall(service, QLatin1String(kServerObjectPath),
                                                       method ? method->interface : QString(), member);
    call.setArguments(arguments);
    return call;
}
