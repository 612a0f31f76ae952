#pragma once

// The plug-in's side for the tests: a client object on its own private-bus connection that answers
// the viewer's calls from a script and records every call it receives, and calls into the viewer's
// server object from that connection. Unscripted members answer a default (by-address records are
// echoed); a member in `failing` answers a D-Bus error; a silent plug-in never answers at all.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantList>

#include <map>
#include <memory>
#include <vector>

#include "service/DBusDispatchObject.h"
#include "service/LRDocument.h"
#include "service/PluginSettings.h"

struct ReceivedCall {
    QString member;
    QVariantList arguments;
};

class FakePlugin {
public:
    explicit FakePlugin(const QString& connectionName = QStringLiteral("fake-plugin"));
    ~FakePlugin();

    QDBusConnection connection;
    QString objectPath = QStringLiteral("/org/lumaroam/TestPlugin");
    // The viewer's connection: calls from it arrive in order, so a ping on it shows that every
    // earlier call has arrived.
    QDBusConnection viewer = QDBusConnection::sessionBus();
    std::map<QString, DBusDispatchObject::Handler> answers;
    QStringList failing;
    bool silent = false;
    double defaultFloat = 0.0;  // answer of unscripted float getters
    int defaultInt = 0;         // of unscripted int getters without an argument

    // A fixed answer for a member.
    void answerWith(const QString& member, const QVariantList& values);

    // Calls received so far, once every call the viewer has sent before has arrived.
    const std::vector<ReceivedCall>& received() const;
    int count(const QString& member) const;
    // Calls a silent plug-in has received and holds unanswered.
    int unanswered() const { return unanswered_; }
    const ReceivedCall* last(const QString& member) const;

    // A document of the viewer's connection addressing this plug-in.
    std::shared_ptr<LRDocument> makeDocument(const QString& modelGUID = QStringLiteral("model-1"));

    // A call of the viewer's server object from this connection, waiting for its answer.
    QDBusMessage callServer(const QString& member, const QVariantList& arguments,
                            int timeoutMs = 20000) const;
    // The same, sent without waiting.
    void sendToServer(const QString& member, const QVariantList& arguments) const;
    QDBusPendingCall asyncCallServer(const QString& member, const QVariantList& arguments,
                                     int timeoutMs = 20000) const;
    // The handshake for a model with the given protocol version; the answer or -1 on an error.
    int handshake(const QString& model, unsigned version = 2) const;

    // Drops the connection: the viewer sees the plug-in go.
    void disconnect();

private:
    QDBusMessage serverCall(const QString& member, const QVariantList& arguments) const;
    void settle() const;

    std::unique_ptr<DBusDispatchObject> object_;
    QString name_;
    mutable std::vector<ReceivedCall> received_;
    mutable bool settling_ = false;
    int unanswered_ = 0;
};

// The settings that a window of this document starts from, as the handshake reads them.
PluginSettings FetchSettings(LRDocument& document, const PluginSettings& defaults = {});
