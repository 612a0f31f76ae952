#pragma once

// An exported D-Bus object whose methods are exactly those of one introspection document: every
// call is matched against the document (interface, member, argument signature) before a handler
// sees it, so a call with the wrong arguments never reaches one. Handlers run in the object's
// thread. A handler that must wait for something answers Delayed() and sends the reply itself later
// (QDBusMessage::createReply on its copy of the call).
//
// The bus thread measures each call before anything else: one over kMaxMessageBytes, or one that
// would take the calls waiting for the object's thread past their budget, is refused there at once
// with a D-Bus error, so that it is freed on the bus thread (see DBusMessageLimits.h).

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <optional>

#include "service/DBusMethodTable.h"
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

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

protected:
    // Decides whether the call is served at all; an answer given here goes back instead.
    virtual std::optional<DBusAnswer> admit(const QDBusMessage&, const QDBusConnection&) {
        return std::nullopt;
    }

private:
    void dispatch(const QDBusMessage& message, const QDBusConnection& connection);
    // The refusal of a call that the bus thread does not pass on, if any.
    std::optional<DBusAnswer> measure(const QDBusMessage& message, qint64 bytes, int descriptors);

    DBusMethodTable table_;
    QHash<QString, Handler> handlers_;
    std::atomic<qint64> waitingBytes_{0};
    std::atomic<int> waitingDescriptors_{0};
};
