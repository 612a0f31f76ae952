#pragma once

// An exported D-Bus object whose methods are exactly those of one introspection document: every
// call is matched against the document (interface, member, argument signature) before a handler
// sees it, so a call with the wrong arguments never reaches one. Handlers run in the object's
// thread. A handler that must wait for something answers Delayed() and sends the reply itself later
// (QDBusMessage::createReply on its copy of the call).

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QVariantList>

#include <functional>
#include <optional>

#include "service/DBusMethodTable.h"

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

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

protected:
    // Decides whether the call is served at all; an answer given here goes back instead.
    virtual std::optional<DBusAnswer> admit(const QDBusMessage&, const QDBusConnection&) {
        return std::nullopt;
    }

private:
    void dispatch(const QDBusMessage& message, const QDBusConnection& connection);

    DBusMethodTable table_;
    QHash<QString, Handler> handlers_;
};
