#include "base/Check.h"
#include "service/DBusDispatchObject.h"
#include "service/DBusMessageLimits.h"

#include "base/Log.h"

#include <QDBusConnection>
#include <QThread>
#include <QTimer>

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
    const qint64 bytes = MessageBytes(message);
    const int descriptors = MessageDescriptors(message);
    if (auto refusal = measure(message, bytes, descriptors)) {
        if (message.isReplyRequired())
            QDBusConnection(connection)
                .send(message.createErrorReply(refusal->errorName, refusal->errorText));
        return true;
    }
    if (QThread::currentThread() != thread()) {
        waitingBytes_ += bytes;
        waitingDescriptors_ += descriptors;
        QMetaObject::invokeMethod(
            this,
            [this, message, connection, bytes, descriptors] {
                dispatch(message, connection);
                waitingBytes_ -= bytes;
                waitingDescriptors_ -= descriptors;
            },
            Qt::QueuedConnection);
    } else {
        dispatch(message, connection);
    }
    return true;
}

std::optional<DBusAnswer> DBusDispatchObject::measure(const QDBusMessage& message, qint64 bytes,
                                                      int descriptors) {
    const char* refusal = nullptr;
    if (bytes > kMaxMessageBytes)
        refusal = "the call is larger than the service takes";
    else if (waitingBytes_ + bytes > kMaxWaitingBytes ||
             waitingDescriptors_ + descriptors > kMaxWaitingDescriptors)
        refusal = "the service is busy with earlier calls; try again";
    if (!refusal)
        return std::nullopt;
    logRefusal(message.service(),
               QStringLiteral("Refused %1 from %2: %3 (%4 bytes, %5 descriptors; at most "
                              "%6 bytes a call)")
                   .arg(message.member().left(80), message.service().left(80), QLatin1String(refusal))
                   .arg(bytes)
                   .arg(descriptors)
                   .arg(kMaxMessageBytes));
    return DBusAnswer::Error(QStringLiteral("%1 (%2 bytes; at most %3)")
                                 .arg(QLatin1String(refusal))
                                 .arg(bytes)
                                 .arg(kMaxMessageBytes),
                             QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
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

void DBusDispatchObject::logRefusal(const QString& peer, const QString& line) const {
    // One timer writes every peer's summary.
    if (refusals_.log(peer, line) && !flushScheduled_.exchange(true)) {
        auto* self = const_cast<DBusDispatchObject*>(this);
        QMetaObject::invokeMethod(
            self, [self] { self->flushRefusalsLater(); }, Qt::QueuedConnection);
    }
}

void DBusDispatchObject::flushRefusalsLater() {
    QTimer::singleShot(refusals_.interval(), this, [this] {
        flushScheduled_ = false;
        if (refusals_.flush() && !flushScheduled_.exchange(true))
            flushRefusalsLater();
    });
}
