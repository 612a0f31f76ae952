#pragma once

// An exported D-Bus object whose methods are exactly those of one introspection document: every
// call is matched against the document (interface, member, argument signature) before a handler
// sees it, so a call with the wrong arguments never reaches one. Handlers run in the object's
// thread. A handler that must wait for something answers Delayed() and sends the reply itself later
// (QDBusMessage::createReply on its copy of the call).
//
// Refusals are logged through logRefusal, rate-limited per peer (see RefusalLog).
//
// The bus thread measures each call before anything else: one over kMaxMessageBytes, or one that
// would take the calls waiting for the object's thread past their budget, is refused there at once
// with a D-Bus error, so that it is freed on the bus thread (see DBusMessageLimits.h).

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QVariantList>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "service/DBusMethodTable.h"
#include "service/RefusalLog.h"
#include "service/ServiceNames.h"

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

    // What the calls on their way to the object's thread may hold together.
    static constexpr qint64 kMaxWaitingBytes = 4 * kMaxMessageBytes;
    static constexpr int kMaxWaitingDescriptors = 2048;

    explicit DBusDispatchObject(const char* introspectionXml, QObject* parent = nullptr);

    // Installs the handler of one member of the document (asserts that it is there).
    void handle(const QString& member, Handler handler);
    // Members of the document without a handler (a complete object has none).
    QStringList unhandledMembers() const;

    const DBusMethodTable& table() const { return table_; }

    // How long a peer's refusals beyond the first few are counted before their summary line.
    void setRefusalLogInterval(std::chrono::milliseconds interval) { refusals_.setInterval(interval); }
    // Refusals counted and not summed up in the log yet.
    int heldBackRefusals() const { return refusals_.heldBack(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

protected:
    // Decides whether the call is served at all; an answer given here goes back instead.
    virtual std::optional<DBusAnswer> admit(const QDBusMessage&, const QDBusConnection&) {
        return std::nullopt;
    }
    // Logs the line of a refusal of the peer's call, unless the peer has had its share of lines for
    // now (then it is counted for a summary line). Any thread.
    void logRefusal(const QString& peer, const QString& line) const;

private:
    void dispatch(const QDBusMessage& message, const QDBusConnection& connection);
    // The refusal of a call that the bus thread does not pass on, if any.
    std::optional<DBusAnswer> measure(const QDBusMessage& message, qint64 bytes, int descriptors);
    // Writes the summaries that are due once the interval is over, again while counts wait.
    void flushRefusalsLater();

    DBusMethodTable table_;
    QHash<QString, Handler> handlers_;
    std::atomic<qint64> waitingBytes_{0};
    std::atomic<int> waitingDescriptors_{0};
    mutable RefusalLog refusals_;
    mutable std::atomic<bool> flushScheduled_{false};
};
