#pragma once

// An exported D-Bus object whose methods are exactly those of one introspection document: every
// call is matched against the document (interface, member, argument signature) before a handler
// sees it, so a call with the wrong arguments never reaches one. Handlers run in the object's
// thread. A handler that must wait for something answers Delayed() and sends the reply itself later
// (QDBusMessage::createReply on its copy of the call).
//
// An object that identifies its callers (identifyCallers) asks the bus daemon once for each new
// connection who is behind it, its user and its process (CallerIdentities), and serves only the
// connections of one user. The answer comes from the event loop, so that no connection makes the
// object's thread wait; until it is in, the connection's calls wait in order, and none is answered.
// A handler that finishes its call off the object's thread may hold its caller's later calls back
// in the same way.
//
// Refusals are logged through logRefusal, rate-limited per connection, per process and over all of
// them (see RefusalLog).
//
// The bus thread measures each call before anything else: one with other arguments than its
// method's, one over kMaxMessageBytes, or one that would take the calls waiting for the object's
// thread past their process's share or their budget (WaitingBudget.h), is refused there at once
// with a D-Bus error, so that it is freed on the bus thread (see DBusMessageLimits.h). A call that
// holds its caller (holdCaller) stays charged to its process until its caller is released: its
// descriptors and the calls queued behind it are within the process's share.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QVariantList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "service/CallerIdentities.h"
#include "service/DBusMethodTable.h"
#include "service/RefusalLog.h"
#include "service/ServiceLimits.h"
#include "service/ServiceNames.h"
#include "service/WaitingBudget.h"

struct DBusAnswer {
    QVariantList outputs;
    QString errorName;  // empty: success
    QString errorText;
    bool delayed = false;  // the handler replies later

    static DBusAnswer Delayed() { return {{}, {}, {}, true}; }
    static DBusAnswer Error(const QString& text,
                            const QString& name = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")) {
        return {{}, name, text};
    }
};

class DBusDispatchObject : public QDBusVirtualObject {
    Q_OBJECT
public:
    using Handler = std::function<DBusAnswer(const QDBusMessage& call)>;

    explicit DBusDispatchObject(const char* introspectionXml, QObject* parent = nullptr);

    // Installs the handler of one member of the document (asserts that it is there).
    void handle(const QString& member, Handler handler);
    // Members of the document without a handler (a complete object has none).
    QStringList unhandledMembers() const;

    const DBusMethodTable& table() const { return table_; }

    // Refusals counted and not summed up in the log yet.
    int heldBackRefusals() const { return refusals_.heldBack(); }
    // Calls that wait for their caller's identity or for an earlier call of their caller.
    int waitingCalls() const;
    // What the waiting calls, and the calls that hold their callers, hold in all and per process.
    const WaitingBudget& waitingBudget() const { return waiting_; }
    // Who is behind each connection that has called.
    const CallerIdentities& identities() const { return identities_; }
    // Questions asked of the bus daemon about callers so far: one per new connection.
    int identityQuestions() const { return identityQuestions_; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

protected:
    enum class CallerVerdict {
        Served,
        Refused,    // a connection of another user
        Gone,       // the caller left before it was identified: its calls are dropped
        Unchecked,  // the bus did not answer: the calls waiting are refused, the next call asks again
    };
    // From now on each new connection is identified before its calls are served, and only those of
    // `user` are served; callers are identified anew from their next call on.
    void identifyCallers(uint32_t user);
    // Groups the connections into processes otherwise than the bus does (tests stand for several
    // processes): every share by process follows.
    void setProcessGroups(std::function<QString(const QString& connection)> groupOf) {
        identities_.setProcessGroups(std::move(groupOf));
    }
    // The waiting budget, the refusal log and the identity question take these from now on.
    void applyLimits(const ServiceLimits& limits);
    // The answer to a call of a caller that is not served.
    virtual DBusAnswer refuseCaller(const QDBusMessage& call, CallerVerdict verdict);
    // Callers are identified anew from their next call on (a caller with calls waiting keeps its
    // verdict for them).
    void forgetCallers();
    // The caller's later calls wait until releaseCaller: for a handler that answers Delayed() and
    // finishes its call elsewhere, so that the caller's calls are still served in order. The call
    // being handled stays charged to its process's waiting share until then (its descriptors too).
    void holdCaller(const QString& caller);
    void releaseCaller(const QString& caller);
    // Answers a held call as dispatch answers a handler's call, from finish run here (on the object's
    // thread), then releases its caller.
    void finishHeldCall(const QDBusMessage& call, const QDBusConnection& connection,
                        const std::function<DBusAnswer()>& finish);
    // Logs the line of a refusal of the connection's call, unless the connection or its process has
    // had its share of lines for now (then it is counted for a summary line). Any thread.
    void logRefusal(const QString& connection, const QString& line) const;

private:
    struct Charge {
        QString process;
        WaitingCost cost;
    };
    struct WaitingCall {
        QDBusMessage message;
        QDBusConnection connection;
        Charge charge;
    };
    struct Caller {
        bool asked = false;
        std::optional<CallerVerdict> verdict;
        bool held = false;      // a call of the caller is being finished elsewhere
        bool draining = false;  // drain runs for this caller further up the stack
        std::deque<WaitingCall> waiting;
        std::optional<Charge> heldCharge;  // of the call that holds the caller
    };

    // Queues the call behind its caller's earlier ones, asks for the caller's verdict once, and
    // serves what may be served.
    void enqueue(WaitingCall call);
    // Serves the caller's waiting calls in order while its verdict is in and no call holds it.
    void drain(const QString& caller);
    void callerChecked(const QString& caller, CallerVerdict verdict);
    // Asks the bus daemon, without waiting, which user and process are behind the caller; its
    // verdict follows from the answer, and its later calls are charged to that process.
    void identifyCaller(const QString& caller, const QDBusConnection& connection);
    // Forgets a caller with nothing waiting or held.
    void forgetCaller(QHash<QString, Caller>::iterator it);
    // Forgets callers with nothing waiting when too many are remembered.
    void trimCallers();
    void dispatch(const QDBusMessage& message, const QDBusConnection& connection);
    // The handler's answer; a call that finds the viewer out of memory or threads is refused.
    static DBusAnswer run(const QString& member, const std::function<DBusAnswer()>& handler);
    static void reply(const QDBusMessage& call, const QDBusConnection& connection, const DBusAnswer& answer);
    // The refusal of a call that the bus thread does not pass on, if any; otherwise its cost is
    // charged (*charge).
    std::optional<DBusAnswer> measure(const QDBusMessage& message, const DBusMethodInfo& method,
                                      qint64 argumentBytes, int descriptors, Charge* charge);
    // Writes the summaries that are due once the interval is over, again while counts wait.
    void flushRefusalsLater();

    DBusMethodTable table_;
    QHash<QString, Handler> handlers_;
    bool identify_ = false;
    std::chrono::milliseconds identifyTimeout_;
    int rememberedCallers_;
    int identityQuestions_ = 0;
    CallerIdentities identities_;
    WaitingBudget waiting_;
    QHash<QString, Caller> callers_;
    mutable RefusalLog refusals_;
    mutable std::atomic<bool> flushScheduled_{false};
};
