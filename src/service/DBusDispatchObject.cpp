/*
 * Routes incoming D-Bus calls from the bus thread to handlers on the object's thread, keeping each
 * caller's calls in order. handleMessage matches a call against the method table, and measure
 * checks it and charges its cost to the caller's process. enqueue then queues it in its caller's
 * Caller entry. drain serves that queue only once the caller has a verdict and no call holds it,
 * releasing each call's charge when it is done. The one exception is the charge of a call that
 * holds its caller, which releaseCaller frees. Refusals go through logRefusal, whose summaries a
 * single scheduled timer writes.
 */
#include "service/DBusDispatchObject.h"

#include "base/Check.h"
#include "base/Log.h"
#include "service/DBusMessageLimits.h"

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

// The served user starts as the service's own uid. The budget, the refusal log, the identity
// timeout and the caller limit all take their values from applyLimits.
DBusDispatchObject::DBusDispatchObject(const char* introspectionXml, QObject* parent)
    : QDBusVirtualObject(parent)
    , table_(introspectionXml)
    , identities_(uint32_t(getuid()))
    , waiting_(0, 0, 1) {
    applyLimits(ServiceLimits::ForThisProcess());
}

void DBusDispatchObject::applyLimits(const ServiceLimits& limits) {
    waiting_.setLimits(limits.waitingBytes, limits.waitingDescriptors, limits.waitingShares);
    refusals_.setLimits(limits.refusalLog, limits.rememberedConnections);
    identifyTimeout_ = limits.identifyTimeout;
    rememberedCallers_ = limits.rememberedConnections;
}

// Forgetting idle callers here makes each of them ask the bus again under the new served user. A
// caller with calls still queued keeps its old verdict for those calls.
void DBusDispatchObject::identifyCallers(uint32_t user) {
    identify_ = true;
    identities_.setServedUser(user);
    forgetCallers();
}

// A second handler for the same member replaces the first.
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

// Runs on the bus thread. A refused call is answered here if it wants a reply, and still reports
// true so that nothing else handles it.
bool DBusDispatchObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const DBusMethodInfo* method = table_.find(message.interface(), message.member());
    if (!method || !handlers_.contains(method->member))
        return false;  // the bus reports an unknown method
    Charge charge;
    if (auto refusal =
            measure(message, *method, MessageBytes(message), MessageDescriptors(message), &charge)) {
        if (message.isReplyRequired())
            QDBusConnection(connection)
                .send(message.createErrorReply(refusal->errorName, refusal->errorText));
        return true;
    }
    // Charged from here until the call has been served (or has released its caller).
    WaitingCall call{message, connection, std::move(charge)};
    // From the bus thread, the call crosses to the object's thread as a queued invocation, which
    // keeps calls in arrival order. On the object's own thread it is queued directly.
    if (QThread::currentThread() != thread())
        QMetaObject::invokeMethod(
            this, [this, call = std::move(call)]() mutable { enqueue(std::move(call)); },
            Qt::QueuedConnection);
    else
        enqueue(std::move(call));
    return true;
}

// Example: a new connection sends three calls before its credentials come back. The first call
// asks the bus once, all three queue, and drain serves none until callerChecked gives a verdict.
// Without identification, every new caller is Served at once.
void DBusDispatchObject::enqueue(WaitingCall call) {
    const QString caller = call.message.service();
    Caller& state = callers_[caller];
    state.waiting.push_back(std::move(call));
    if (!state.asked) {
        state.asked = true;
        if (identify_)
            identifyCaller(caller, state.waiting.back().connection);
        else
            state.verdict = CallerVerdict::Served;
    }
    drain(caller);
}

void DBusDispatchObject::identifyCaller(const QString& caller, const QDBusConnection& connection) {
    // A question to the bus daemon; the caller is not asked anything, and nobody waits for it.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionCredentials"));
    ask.setArguments({caller});
    ++identityQuestions_;
    // The watcher is parented to this object and removed by deleteLater once the answer or an
    // error arrives. The lambda keeps only the caller's name, so the caller's entry is looked up
    // again at that point.
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection(connection).asyncCall(ask, int(identifyTimeout_.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, caller] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        // NameHasNoOwner means the connection left, so its queued calls are dropped unanswered.
        // Any other failed or malformed answer leaves the caller Unchecked, and its queued calls
        // are refused.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("a{sv}")) {
            callerChecked(caller,
                          reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
                              ? CallerVerdict::Gone
                              : CallerVerdict::Unchecked);
            return;
        }
        const QVariantMap credentials = qdbus_cast<QVariantMap>(reply.arguments()[0]);
        bool hasUser = false;
        const uint user = credentials.value(QStringLiteral("UnixUserID")).toUInt(&hasUser);
        // A caller that is no longer remembered is not recorded in identities_, and callerChecked
        // then finds no entry.
        if (!hasUser || !callers_.contains(caller)) {
            callerChecked(caller, CallerVerdict::Unchecked);
            return;
        }
        bool hasProcess = false;
        const uint process = credentials.value(QStringLiteral("ProcessID")).toUInt(&hasProcess);
        // A missing ProcessID is stored as 0, the value CallerIdentity uses when the bus did not
        // say.
        identities_.identify(caller, {user, hasProcess ? int64_t(process) : 0});
        callerChecked(caller,
                      user == identities_.servedUser() ? CallerVerdict::Served : CallerVerdict::Refused);
    });
}

// A caller forgotten meanwhile is ignored. Otherwise the verdict is stored, and drain serves,
// refuses or drops whatever queued in the meantime.
void DBusDispatchObject::callerChecked(const QString& caller, CallerVerdict verdict) {
    auto it = callers_.find(caller);
    if (it == callers_.end())
        return;
    it->verdict = verdict;
    if (verdict == CallerVerdict::Gone) {
        const qsizetype calls = it->waiting.size();
        logRefusal(caller, QStringLiteral(
                               "The connection %1 went away before its user was checked; %2 call%3 dropped")
                               .arg(caller.left(kLoggedStringSize))
                               .arg(calls)
                               .arg(calls == 1 ? "" : "s"));
    }
    drain(caller);
}

// The draining flag makes a nested drain of the same caller (from a handler that releases it, say)
// return at once; the outer loop sees any change at its next test. Each call's charge is released
// only after its handler has returned and its answer was sent, so the charge covers both its time
// queued and its time handled.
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
        // A handler may add callers and make QHash rehash, so the old iterator is not reused.
        it = callers_.find(caller);
        // A call that now holds its caller (the handler finishes it elsewhere, keeping its
        // descriptors) keeps its charge until the caller is released.
        if (it != callers_.end() && it->held && verdict == CallerVerdict::Served && !it->heldCharge)
            it->heldCharge = std::move(call.charge);
        else
            waiting_.release(call.charge.process, call.charge.cost);
    }
    if (it == callers_.end())
        return;
    it->draining = false;
    // A failed check is not remembered: the caller's next call asks again.
    if (it->verdict == CallerVerdict::Unchecked && it->waiting.empty() && !it->held)
        forgetCaller(it);
    trimCallers();
}

void DBusDispatchObject::forgetCaller(QHash<QString, Caller>::iterator it) {
    identities_.forget(it.key());
    callers_.erase(it);
}

// Example: with a limit of 100, reaching 100 remembered callers drops every idle caller at once,
// not just the oldest. Each dropped caller costs one more identity question on its next call.
void DBusDispatchObject::trimCallers() {
    // Unique names are never reused, so idle callers can go.
    if (callers_.size() < rememberedCallers_)
        return;
    forgetCallers();
}

// Idle means the verdict is in, nothing is queued, the caller is not held and no drain for it is
// running further up the stack. Callers still awaiting the bus's answer stay, so that answer finds
// its entry.
void DBusDispatchObject::forgetCallers() {
    for (auto it = callers_.begin(); it != callers_.end();) {
        const Caller& c = it.value();
        if (c.verdict && c.waiting.empty() && !c.held && !c.draining) {
            identities_.forget(it.key());
            it = callers_.erase(it);
        } else {
            ++it;
        }
    }
}

// operator[] creates the entry if the caller is unknown. Set from a handler that drain runs, it
// stops drain's loop after the current call, whose charge drain keeps as heldCharge.
void DBusDispatchObject::holdCaller(const QString& caller) {
    callers_[caller].held = true;
}

// Frees the held call's charge and resumes the queued calls. Called from inside drain for the same
// caller, the nested drain returns and the running loop continues instead.
void DBusDispatchObject::releaseCaller(const QString& caller) {
    auto it = callers_.find(caller);
    if (it == callers_.end())
        return;
    it->held = false;
    if (it->heldCharge) {
        waiting_.release(it->heldCharge->process, it->heldCharge->cost);
        it->heldCharge.reset();
    }
    drain(caller);
}

// Counts only queued calls; the call that holds its caller is not among them.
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

// The signature check comes first, charges nothing and uses DBusAnswer's default InvalidArgs name.
// A call over kMaxMessageBytes is then refused before any charge. Only a call that fits the budget
// returns with *charge filled.
std::optional<DBusAnswer> DBusDispatchObject::measure(const QDBusMessage& message,
                                                      const DBusMethodInfo& method, qint64 argumentBytes,
                                                      int descriptors, Charge* charge) {
    const QString caller = message.service();
    // Before anything is counted: only the method's own arguments are measured right.
    if (message.signature() != method.inSignature) {
        const QString reason = QStringLiteral("%1 takes (%2), got (%3)")
                                   .arg(method.member, method.inSignature, message.signature());
        logRefusal(caller, QStringLiteral("Refused %1 from %2: %3")
                               .arg(message.member().left(kLoggedStringSize), caller.left(kLoggedStringSize),
                                    reason.left(200)));
        return DBusAnswer::Error(reason);
    }
    QString refusal;
    const WaitingCost cost = WaitingBudget::CallCost(argumentBytes, descriptors);
    // Looked up once: the identity may come in meanwhile, and the charge goes back where it went.
    const QString process = identities_.processOf(caller);
    if (argumentBytes > kMaxMessageBytes) {
        refusal = QStringLiteral("the call is larger than the service takes (%1 bytes; at most %2)")
                      .arg(argumentBytes)
                      .arg(kMaxMessageBytes);
    } else if (!waiting_.charge(process, cost)) {
        const WaitingCost share = waiting_.share();
        refusal = QStringLiteral("the service is busy with earlier calls; try again (the call costs %1 "
                                 "bytes and %2 descriptors while it waits; each process's waiting calls "
                                 "hold at most %3 bytes and %4 descriptors)")
                      .arg(cost.bytes)
                      .arg(descriptors)
                      .arg(share.bytes)
                      .arg(share.descriptors);
    }
    if (refusal.isEmpty()) {
        *charge = {process, cost};
        return std::nullopt;
    }
    logRefusal(caller,
               QStringLiteral("Refused %1 from %2: %3")
                   .arg(message.member().left(kLoggedStringSize), caller.left(kLoggedStringSize), refusal));
    return DBusAnswer::Error(refusal, QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
}

// method is not null here: handleMessage matched the same interface and member, with a handler,
// before queuing.
void DBusDispatchObject::dispatch(const QDBusMessage& message, const QDBusConnection& connection) {
    // The arguments were matched against the method's on the bus thread.
    const DBusMethodInfo* method = table_.find(message.interface(), message.member());
    reply(message, connection, run(method->member, [&] { return handlers_.value(method->member)(message); }));
}

// The answer goes out before releaseCaller lets the caller's next queued call run, so answers keep
// the order of the calls.
void DBusDispatchObject::finishHeldCall(const QDBusMessage& call, const QDBusConnection& connection,
                                        const std::function<DBusAnswer()>& finish) {
    reply(call, connection, run(call.member(), finish));
    releaseCaller(call.service());
}

// Exceptions of other types pass through to whoever ran the handler.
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

// Nothing is sent when the caller marked the call as needing no reply, or when the handler
// answered Delayed() and replies itself.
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

// This may run on any thread, hence the atomic flag: exchange lets only one thread schedule a
// flush while one is pending. The queued invocation moves the timer's start onto the object's
// thread.
void DBusDispatchObject::logRefusal(const QString& connection, const QString& line) const {
    // One timer writes every summary.
    if (refusals_.log(connection, identities_.processOf(connection), line) &&
        !flushScheduled_.exchange(true)) {
        auto* self = const_cast<DBusDispatchObject*>(this);
        QMetaObject::invokeMethod(
            self, [self] { self->flushRefusalsLater(); }, Qt::QueuedConnection);
    }
}

// The flag is cleared before flushing, so a refusal logged meanwhile can schedule its own flush.
// When flush reports more to write, the next round is scheduled here unless that already happened.
void DBusDispatchObject::flushRefusalsLater() {
    QTimer::singleShot(refusals_.interval(), this, [this] {
        flushScheduled_ = false;
        if (refusals_.flush() && !flushScheduled_.exchange(true))
            flushRefusalsLater();
    });
}
