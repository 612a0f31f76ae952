#include "base/Check.h"
#include "service/DBusDispatchObject.h"

#include "base/Log.h"

#include <QDBusConnection>
#include <QThread>

#include <new>
#include <system_error>

DBusDispatchObject::DBusDispatchObject(const char* introspectionXml, QObject* parent)
    : QDBusVirtualObject(parent), table_(introspectionXml) {}

void DBusDispatchObject::handle(const QString& member, Handler handler) {
    LR_CHECK(table_.find(QString(), member), "member missing from the introspection document");
    handlers_.insert(member, std::move(handler));
}

QStringList DBusDispatchObject::unhandledMembers() const {
    QStringList missing;
    for (const auto& m : table_.methods())
        if (!handlers_.contains(m.member))
            missing << m.member;
    return missing;
}

QString DBusDispatchObject::introspect(const QString&) const {
    return table_.interfacesXml();
}

namespace {

DBusAnswer OutOfResources(const QString& member, const char* why) {
    Log("Error: %s refused: %s", qPrintable(member), why);
    return DBusAnswer::Error(QStringLiteral("the viewer has no memory or threads left for %1").arg(member),
                             QStringLiteral("org.freedesktop.DBus.Error.NoMemory"));
}

}  // namespace

bool DBusDispatchObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const DBusMethodInfo* method = table_.find(message.interface(), message.member());
    if (!method || !handlers_.contains(method->member))
        return false;  // the bus reports an unknown method
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, message, connection] { dispatch(message, connection); }, Qt::QueuedConnection);
    } else {
        dispatch(message, connection);
    }
    return true;
}

void DBusDispatchObject::dispatch(const QDBusMessage& message, const QDBusConnection& connection) {
    const DBusMethodInfo* method = table_.find(message.interface(), message.member());
    DBusAnswer answer;
    if (auto refusal = admit(message, connection)) {
        answer = *refusal;
    } else if (message.signature() != method->inSignature) {
        answer = DBusAnswer::Error(QStringLiteral("%1 takes (%2), got (%3)")
                                       .arg(method->member, method->inSignature, message.signature()));
    } else {
        // A call that finds the viewer out of memory or threads is refused; the viewer goes on.
        try {
            answer = handlers_.value(method->member)(message);
        } catch (const std::bad_alloc&) {
            answer = OutOfResources(method->member, "no memory");
        } catch (const std::system_error& error) {
            answer = OutOfResources(method->member, error.what());
        }
    }
    if (message.isReplyRequired() && !answer.delayed) {
        QDBusConnection bus(connection);
        if (answer.errorName.isEmpty())
            bus.send(message.createReply(answer.outputs));
        else
            bus.send(message.createErrorReply(answer.errorName, answer.errorText));
    }
}
