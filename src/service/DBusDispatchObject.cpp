#include "base/Check.h"
#include "service/DBusDispatchObject.h"
#include "service/DBusMessageLimits.h"

#include "base/Log.h"

#include <QDBusConnection>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace {

// Callers whose verdict is remembered; unique names are never reused, so idle ones can go.
constexpr qsizetype kRememberedCallers = 4096;

int OpenFileLimit() {
    rlimit limit{};
    // No limit (RLIM_INFINITY) gives the largest share.
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? int(std::min<uint64_t>(limit.rlim_cur, INT32_MAX)) : 1024;
}

}  // namespace

int DBusDispatchObject::WaitingDescriptorsForOpenFileLimit(uint64_t openFiles) {
    // Two at least: one sealed call carries two.
    return int(
        std::clamp<uint64_t>(openFiles / kWaitingDescriptorShare, 2, uint64_t(kMaxWaitingDescriptors)));
}

DBusDispatchObject::DBusDispatchObject(const char* introspectionXml, QObject* parent)
    : QDBusVirtualObject(parent)
    , table_(introspectionXml)
    , waitingDescriptorLimit_(WaitingDescriptorsForOpenFileLimit(uint64_t(OpenFileLimit()))) {}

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
    // Counted from here until the call has been served.
    waitingBytes_ += bytes;
    waitingDescriptors_ += descriptors;
    WaitingCall call{message, connection, bytes, descriptors};
    if (QThread::currentThread() != thread())
        QMetaObject::invokeMethod(
            this, [this, call = std::move(call)]() mutable { enqueue(std::move(call)); },
            Qt::QueuedConnection);
    else
        enqueue(std::move(call));
    return true;
}

void DBusDispatchObject::enqueue(WaitingCall call) {
    const QString caller = call.message.service();
    Caller& state = callers_[caller];
    state.waiting.push_back(std::move(call));
    if (!state.asked) {
        state.asked = true;
        checkCaller(caller, state.waiting.back().connection,
                    [this, caller](CallerVerdict verdict) { callerChecked(caller, verdict); });
    }
    drain(caller);
}

void DBusDispatchObject::callerChecked(const QString& caller, CallerVerdict verdict) {
    auto it = callers_.find(caller);
    if (it == callers_.end())
        return;
    it->verdict = verdict;
    if (verdict == CallerVerdict::Gone) {
        const qsizetype calls = it->waiting.size();
        logRefusal(caller,
                   QStringLiteral("The peer %1 went away before its user was checked; %2 call%3 dropped")
                       .arg(caller.left(80))
                       .arg(calls)
                       .arg(calls == 1 ? "" : "s"));
    }
    drain(caller);
}

void DBusDispatchObject::drain(const QString& caller) {
    auto it = callers_.find(caller);
    if (it == callers_.end() || it->draining)
        return;
    it->draining = true;
    // A handler may add callers or hold this one: the entry is looked up again after each call.
    while (it != callers_.end() && it->verdict && !it->held && !it->waiting.empty()) {
        WaitingCall call = std::move(it->waiting.front());
        it->waiting.pop_front();
        const CallerVerdict verdict = *it->verdict;
        if (verdict == CallerVerdict::Served) {
            dispatch(call.message, call.connection);
        } else if (verdict != CallerVerdict::Gone) {
            reply(call.message, call.connection, refuseCaller(call.message, verdict));
        }
        it = callers_.find(caller);
        if (it != callers_.end() && it->held && verdict == CallerVerdict::Served) {
            // The handler finishes the call elsewhere and keeps its descriptors meanwhile: they
            // stay inside the waiting budget until then.
            it->heldBytes = call.bytes;
            it->heldDescriptors = call.descriptors;
        } else {
            waitingBytes_ -= call.bytes;
            waitingDescriptors_ -= call.descriptors;
        }
    }
    if (it == callers_.end())
        return;
    it->draining = false;
    // A failed check is not remembered: the caller's next call asks again.
    if (it->verdict == CallerVerdict::Unchecked && it->waiting.empty() && !it->held)
        callers_.erase(it);
    trimCallers();
}

void DBusDispatchObject::trimCallers() {
    if (callers_.size() < kRememberedCallers)
        return;
    callers_.removeIf([](const auto& entry) {
        const Caller& c = entry.value();
        return c.verdict && c.waiting.empty() && !c.held && !c.draining;
    });
}

void DBusDispatchObject::forgetCallers() {
    callers_.removeIf([](const auto& entry) {
        const Caller& c = entry.value();
        return c.verdict && c.waiting.empty() && !c.held && !c.draining;
    });
}

void DBusDispatchObject::holdCaller(const QString& caller) {
    callers_[caller].held = true;
}

void DBusDispatchObject::releaseCaller(const QString& caller) {
    auto it = callers_.find(caller);
    if (it == callers_.end())
        return;
    it->held = false;
    waitingBytes_ -= std::exchange(it->heldBytes, 0);
    waitingDescriptors_ -= std::exchange(it->heldDescriptors, 0);
    drain(caller);
}

int DBusDispatchObject::waitingCalls() const {
    int n = 0;
    for (const Caller& c : callers_)
        n += int(c.waiting.size());
    return n;
}

DBusAnswer DBusDispatchObject::refuseCaller(const QDBusMessage&, CallerVerdict verdict) {
    return DBusAnswer::Error(verdict == CallerVerdict::Unchecked
                                 ? QStringLiteral("the caller's user could not be checked")
                                 : QStringLiteral("the caller is not served"),
                             QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
}

std::optional<DBusAnswer> DBusDispatchObject::measure(const QDBusMessage& message, qint64 bytes,
                                                      int descriptors) {
    const char* refusal = nullptr;
    if (bytes > kMaxMessageBytes)
        refusal = "the call is larger than the service takes";
    else if (waitingBytes_ + bytes > kMaxWaitingBytes ||
             waitingDescriptors_ + descriptors > waitingDescriptorLimit_)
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
    if (message.signature() != method->inSignature)
        answer = DBusAnswer::Error(QStringLiteral("%1 takes (%2), got (%3)")
                                       .arg(method->member, method->inSignature, message.signature()));
    else
        answer = run(method->member, [&] { return handlers_.value(method->member)(message); });
    reply(message, connection, answer);
}

void DBusDispatchObject::finishHeldCall(const QDBusMessage& call, const QDBusConnection& connection,
                                        const std::function<DBusAnswer()>& finish) {
    reply(call, connection, run(call.member(), finish));
    releaseCaller(call.service());
}

DBusAnswer DBusDispatchObject::run(const QString& member, const std::function<DBusAnswer()>& handler) {
    // A call that finds the viewer out of memory or threads is refused; the viewer goes on.
    try {
        return handler();
    } catch (const std::bad_alloc&) {
        return OutOfResources(member, "no memory");
    } catch (const std::system_error& error) {
        return OutOfResources(member, error.what());
    }
}

void DBusDispatchObject::reply(const QDBusMessage& call, const QDBusConnection& connection,
                               const DBusAnswer& answer) {
    if (!call.isReplyRequired() || answer.delayed)
        return;
    QDBusConnection bus(connection);
    if (answer.errorName.isEmpty())
        bus.send(call.createReply(answer.outputs));
    else
        bus.send(call.createErrorReply(answer.errorName, answer.errorText));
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
