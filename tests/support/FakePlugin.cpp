/*
 * Opens a private session-bus connection and gives every method of the client interface a handler.
 * The handler drops the settle ping, holds calls while silent, and records the rest. It then
 * answers with a scripted error, a scripted answer, or a default chosen by the method's
 * out-signature. Reads of the record go through received(), which first settles: a ping on the
 * viewer's connection whose reply shows that the viewer's earlier calls have been handled. Server
 * calls go the other way, from this connection to the viewer's service name, and disconnect(),
 * also run by the destructor, unregisters the object and drops the connection.
 */
#include "FakePlugin.h"

#include <QDBusObjectPath>
#include <QDBusPendingCall>

#include "Waits.h"
#include "service/DBusCallWait.h"
#include "service/ServiceNames.h"

namespace {

// A member that no viewer calls while a test waits: the ping that settles the record.
constexpr char kSettlePing[] = "testPing";

}  // namespace

FakePlugin::FakePlugin(const QString& connectionName)
    : connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    , object_(std::make_unique<DBusDispatchObject>(ClientIntrospectionXml()))
    , name_(connectionName) {
    // Member name and out-signature are copied into each handler, so every lambda knows which
    // method it answers and what shape its reply takes.
    for (const auto& method : object_->table().methods()) {
        const QString member = method.member;
        const QString out = method.outSignature;
        object_->handle(member, [this, member, out](const QDBusMessage& call) -> DBusAnswer {
            // Only while settle() waits is the ping answered empty and kept out of the record;
            // outside that window it goes through the path below like any other call.
            if (settling_ && member == QLatin1String(kSettlePing))
                return {};
            if (silent) {
                ++unanswered_;
                // The caller waits until its own call timeout, and the call is counted but not
                // recorded.
                return DBusAnswer::Delayed();  // never answered
            }
            // Recording comes before the failure and script checks, so failed and scripted calls
            // still show in count() and last().
            received_.push_back({member, call.arguments()});
            if (failing.contains(member))
                return DBusAnswer::Error(QStringLiteral("scripted failure"),
                                         QStringLiteral("org.lumaroam.Error.Test"));
            // A scripted answer overrides the defaults below but not a member listed in failing.
            if (auto it = answers.find(member); it != answers.end())
                return it->second(call);
            // Defaults: echo by-address records, fixed scalars otherwise.
            if (out == QLatin1String("d"))
                return {{defaultFloat}, {}, {}};
            if (out == QLatin1String("i"))
                return {{call.arguments().value(0, defaultInt).toInt()}, {}, {}};
            if (out == QLatin1String("ay"))
                return {{call.arguments().value(0).toByteArray()}, {}, {}};
            if (out == QLatin1String("bay"))
                return {{false, call.arguments().value(0).toByteArray()}, {}, {}};
            if (out == QLatin1String("as"))
                return {{QStringList{}}, {}, {}};
            // Any other out-signature gets an empty answer.
            return {};
        });
    }
    connection.registerVirtualObject(objectPath, object_.get(), QDBusConnection::SingleNode);
}

FakePlugin::~FakePlugin() {
    disconnect();
}

void FakePlugin::answerWith(const QString& member, const QVariantList& values) {
    answers[member] = [values](const QDBusMessage&) { return DBusAnswer{values, {}, {}}; };
}

void FakePlugin::settle() const {
    if (!connection.isConnected() || !viewer.isConnected() || silent)
        return;
    QDBusMessage ping = QDBusMessage::createMethodCall(
        connection.baseService(), objectPath, QLatin1String(kClientInterface), QLatin1String(kSettlePing));
    // The flag is set around the wait, so the handler drops the ping while it is awaited. The wait
    // ends on the reply or after 10 s, whichever comes first.
    settling_ = true;
    QDBusPendingCall pending = viewer.asyncCall(ping, 10000);
    WaitUntil([&] { return pending.isFinished(); }, 10000);
    settling_ = false;
}

const std::vector<ReceivedCall>& FakePlugin::received() const {
    // Settling first means count() and last() also see every call the viewer sent before.
    settle();
    return received_;
}

int FakePlugin::count(const QString& member) const {
    int n = 0;
    for (const auto& c : received())
        n += c.member == member;
    return n;
}

const ReceivedCall* FakePlugin::last(const QString& member) const {
    const auto& calls = received();
    // Walking from the back gives the most recent matching call. The pointer points into received_
    // and is invalidated when a later recorded call grows the vector.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->member == member)
            return &*it;
    return nullptr;
}

std::shared_ptr<LRDocument> FakePlugin::makeDocument(const QString& modelGUID) {
    // The document talks over the viewer's connection to this connection's unique name and object
    // path.
    return std::make_shared<LRDocument>(viewer, connection.baseService(), objectPath, modelGUID);
}

QDBusMessage FakePlugin::serverCall(const QString& member, const QVariantList& arguments) const {
    return ServerMethodCall(LRServiceName(), member, arguments);
}

QDBusMessage FakePlugin::callServer(const QString& member, const QVariantList& arguments,
                                    int timeoutMs) const {
    return CallAndWait(connection, serverCall(member, arguments), timeoutMs);
}

void FakePlugin::sendToServer(const QString& member, const QVariantList& arguments) const {
    // The reply, if any, is ignored.
    connection.asyncCall(serverCall(member, arguments));
}

QDBusPendingCall FakePlugin::asyncCallServer(const QString& member, const QVariantList& arguments,
                                             int timeoutMs) const {
    return connection.asyncCall(serverCall(member, arguments), timeoutMs);
}

int FakePlugin::handshake(const QString& model, unsigned version) const {
    QDBusMessage reply = callServer(QStringLiteral("modelInitRendererForClientVersion"),
                                    {model, QVariant::fromValue(QDBusObjectPath(objectPath)), version});
    // A reply yields its first argument as an int; an error or timeout reply yields -1.
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toInt() : -1;
}

void FakePlugin::disconnect() {
    if (!connection.isConnected())
        return;
    connection.unregisterObject(objectPath);
    QDBusConnection::disconnectFromBus(name_);
    // The connection is replaced by an unconnected one, so a second call, such as the destructor's
    // after an explicit disconnect, returns at the check above.
    connection = QDBusConnection(QString());
}

PluginSettings FetchSettings(LRDocument& document, const PluginSettings& defaults) {
    // Await waits up to its 20 s default; with no answer by then, the defaults are returned.
    return Await<PluginSettings>([&](LRDocument::Answer<PluginSettings> done) {
               document.fetchSettings(defaults, std::move(done));
           })
        .value_or(defaults);
}
