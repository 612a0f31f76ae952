#include "service/LRServerObject.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/Check.h"
#include "base/Log.h"
#include "service/DBusMessageLimits.h"
#include "service/LRDocument.h"
#include "service/SceneInput.h"
#include "service/SceneInputCheck.h"
#include "service/SealedMemfd.h"
#include "service/ServiceNames.h"
#include "service/WireRecords.h"

namespace {

constexpr int kTexturePathSize = 1024;
// Peer strings go into the log cut to this many characters.
constexpr int kLoggedStringSize = 80;
// Connections remembered as having failed their handshake; unique names are never reused, so the
// oldest can go.
constexpr size_t kRememberedCallers = 4096;
// The bus daemon answers at once; this only bounds a daemon that does not.
constexpr int kCallerCheckTimeoutMs = 10000;
// What a record costs beyond its bulk bytes, in the renderer's lists.
constexpr int64_t kRecordOverhead = 256;
// What a faces call costs its model: its faces as the build will hold them, its vertices as sent.
int64_t FacesCallBytes(uint32_t faceCount, int64_t vertexBytes) {
    return int64_t(faceCount) * kBuildBytesPerFace + vertexBytes + kRecordOverhead;
}
// Scene calls other than materials and faces wait while a capture runs: they are dropped then.
constexpr bool kDropWhileBlocked = true;

// A peer's text shown in a window is cut to this many UTF-16 units: a label laying out millions
// of characters would hold the GUI thread for seconds.
constexpr qsizetype kShownStringSize = 4096;

QString CutShown(const QString& s) {
    if (s.size() <= kShownStringSize)
        return s;
    // Never between the halves of a surrogate pair.
    const qsizetype n = s[kShownStringSize - 1].isHighSurrogate() ? kShownStringSize - 1 : kShownStringSize;
    return s.left(n);
}

QString Cut(const QString& s) {
    return s.size() <= kLoggedStringSize ? s : s.left(kLoggedStringSize) + QStringLiteral("...");
}

// The sealed memfd of argument `index`, mapped read-only, or nothing with *error naming the array.
std::optional<SealedMemfd> MapSealedArgument(const QDBusMessage& call, int index, const char* what,
                                             size_t bytes, QString* error) {
    QString reason;
    auto mapped = SealedMemfd::Map(call.arguments()[index].value<QDBusUnixFileDescriptor>().fileDescriptor(),
                                   bytes, &reason);
    if (!mapped)
        *error = QStringLiteral("%1: %2").arg(QLatin1String(what), reason);
    return mapped;
}

// A scan's error (empty: the records passed) as the scan queue counts it against its sender.
SealedScanQueue::Outcome ScanOutcome(const QString& error) {
    if (error.isEmpty())
        return SealedScanQueue::Outcome::Passed;
    return error == QLatin1String(kScanStopped) ? SealedScanQueue::Outcome::Stopped
                                                : SealedScanQueue::Outcome::Failed;
}

DBusAnswer Done(QVariantList outputs = {}) {
    return {std::move(outputs), {}, {}};
}

// Vec3 arguments of a call, by index; nothing with *error set when one does not unpack.
std::optional<std::vector<Vec3>> Vec3Arguments(const QDBusMessage& c,
                                               std::initializer_list<std::pair<int, const char*>> which,
                                               QString* error) {
    std::vector<Vec3> out;
    for (auto [index, name] : which) {
        auto v = wire::UnpackVec3(c.arguments()[index].toByteArray(), name, error);
        if (!v)
            return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

}  // namespace

// The protocol's operations and their handlers; a new operation is one row and one method.
const LRServerObject::Operation LRServerObject::kOperations[] = {
    {"modelInitRendererForClientVersion", &LRServerObject::handshake},
    {"prepareRenderingWithModel", &LRServerObject::prepareRendering},
    {"modelShowMessage", &LRServerObject::showMessage},
    {"modelSetProgress", &LRServerObject::setProgress},
    {"showWindowForModel", &LRServerObject::showWindow},
    {"modelAppendMaterial", &LRServerObject::appendMaterial},
    {"modelAppendMaterialTexturePath", &LRServerObject::appendMaterialTexturePath},
    {"modelAppendFacesFaceCountVerticesVertexCount", &LRServerObject::appendFaces},
    {"modelSetModelName", &LRServerObject::setModelName},
    {"modelSetBackgroundSettings", &LRServerObject::setBackgroundSettings},
    {"modelDoRenderingWithPositionDirectionUpFovTarget", &LRServerObject::doRendering},
    {"startBillboardWithModel", &LRServerObject::startBillboard},
    {"modelEndBillboardOriginDirection", &LRServerObject::endBillboard},
    {"modelAppendOmniLightWithColorPosition", &LRServerObject::appendOmniLight},
    {"modelAppendSpotLightWithColorPositionDirectionInnerConeAngleOuterConeAngle",
     &LRServerObject::appendSpotLight},
    {"modelAppendLEMLightWithColorTriangleCountVerticesVertexCount", &LRServerObject::appendLEMLight},
    {"startMeshWithModel", &LRServerObject::startMesh},
    {"endMeshWithModel", &LRServerObject::endMesh},
    // Bulk arrays as sealed memfds (interface LRServerSealedArrays).
    {"modelAppendSealedFacesFaceCountVerticesVertexCount", &LRServerObject::appendSealedFaces},
    {"modelAppendLEMLightWithColorTriangleCountSealedVertices", &LRServerObject::appendSealedLEMLight},
};

LRServerObject::LRServerObject(QObject* parent)
    : DBusDispatchObject(ServerIntrospectionXml(), parent)
    , connection_(QString())
    , documentTimeoutMs_(kDefaultCallTimeoutMs)
    , servedUser_(getuid()) {
    for (const Operation& op : kOperations)
        handle(QLatin1String(op.member),
               [this, h = op.handler](const QDBusMessage& c) { return (this->*h)(c); });
    LR_CHECK(unhandledMembers().isEmpty(), "every operation of the protocol has a handler");
    silentModels_.setSingleShot(true);
    connect(&silentModels_, &QTimer::timeout, this, &LRServerObject::dropSilentModels);
    closingTimer_.setSingleShot(true);
    connect(&closingTimer_, &QTimer::timeout, this, &LRServerObject::destroyOneClosed);
}

LRServerObject::~LRServerObject() {
    // Scans still queued are dropped, the running one stops; answers already posted go with this
    // object's events.
    scans_.reset();
    unpublish();
    pending_.clear();
    controllers_.clear();
    closing_.clear();
    documents_.clear();
}

LRServerObject& LRServerObject::sharedServerObject() {
    static LRServerObject* shared = new LRServerObject;
    return *shared;
}

bool LRServerObject::publish(const QDBusConnection& connection, QString* error, const QString& serviceName) {
    connection_ = connection;
    serviceName_ = serviceName.isEmpty() ? LRServiceName() : serviceName;
    if (!connection_.isConnected()) {
        *error = QStringLiteral("no session bus: %1").arg(connection_.lastError().message());
        return false;
    }
    // The service bounds what it holds itself; libdbus must never stop reading on its own.
    if (!LiftReceiveLimits(connection_))
        Log("The bus connection's receive limits could not be lifted");
    if (!connection_.registerVirtualObject(QLatin1String(kServerObjectPath), this,
                                           QDBusConnection::SingleNode)) {
        *error = QStringLiteral("cannot export the server object: %1").arg(connection_.lastError().message());
        return false;
    }
    auto reply =
        connection_.interface()->registerService(serviceName_, QDBusConnectionInterface::DontQueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        *error = reply.isValid()
                     ? QStringLiteral("the service %1 is taken: another viewer runs for this user")
                           .arg(serviceName_)
                     : QStringLiteral("cannot own %1: %2").arg(serviceName_, reply.error().message());
        connection_.unregisterObject(QLatin1String(kServerObjectPath));
        return false;
    }
    // Every departure on the bus, so that a caller that leaves has its queued scans dropped at once.
    connection_.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                        SLOT(busNameChanged(QString, QString, QString)));
    published_ = true;
    return true;
}

void LRServerObject::unpublish() {
    if (!published_)
        return;
    published_ = false;
    connection_.disconnect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                           QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                           SLOT(busNameChanged(QString, QString, QString)));
    connection_.unregisterObject(QLatin1String(kServerObjectPath));
    connection_.interface()->unregisterService(serviceName_);
}

void LRServerObject::setServedUser(uid_t uid) {
    servedUser_ = uid;
    forgetCallers();
    failedPeers_.clear();
}

void LRServerObject::checkCaller(const QString& caller, const QDBusConnection& connection,
                                 std::function<void(CallerVerdict)> done) {
    // A question to the bus daemon; the caller is not asked anything, and nobody waits for it. The
    // answer names the caller's process too: its scans take turns with other processes' scans.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionCredentials"));
    ask.setArguments({caller});
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection(connection).asyncCall(ask, kCallerCheckTimeoutMs), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this, caller, watcher, done = std::move(done)] {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("a{sv}")) {
                const auto credentials = qdbus_cast<QVariantMap>(reply.arguments()[0]);
                const QVariant user = credentials.value(QStringLiteral("UnixUserID"));
                const QVariant process = credentials.value(QStringLiteral("ProcessID"));
                if (!user.isValid()) {
                    done(CallerVerdict::Unchecked);
                    return;
                }
                if (process.isValid()) {
                    if (callerGroups_.size() >= kRememberedCallers)
                        callerGroups_.clear();  // their scans then take turns one connection each
                    callerGroups_[caller] = QStringLiteral("process %1").arg(process.toUInt());
                }
                done(user.toUInt() == servedUser_ ? CallerVerdict::Served : CallerVerdict::Refused);
            } else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
                done(CallerVerdict::Gone);
            else
                done(CallerVerdict::Unchecked);
        });
}

DBusAnswer LRServerObject::refuseCaller(const QDBusMessage& call, CallerVerdict verdict) {
    return refuse(call,
                  verdict == CallerVerdict::Refused
                      ? QStringLiteral("the caller is not a connection of the viewer's user")
                      : QStringLiteral("the caller's user could not be checked; try again"),
                  QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
}

void LRServerObject::closeDocument(const LRDocument* document) {
    if (document)
        closeDocument(document->modelGUID());
}

void LRServerObject::closeDocument(const QString& modelGUID) {
    if (auto it = controllers_.find(modelGUID); it != controllers_.end()) {
        // Destroyed once control is back in the event loop, not inside the controller's own call,
        // and one per turn of the loop.
        closing_.push_back(std::move(it->second));
        controllers_.erase(it);
        if (!closingTimer_.isActive())
            closingTimer_.start(0);
    }
    awaitingSettings_.erase(modelGUID);
    windowless_.erase(modelGUID);
    uploadDeadlines_.erase(modelGUID);
    if (auto it = documents_.find(modelGUID); it != documents_.end()) {
        it->second->disconnect(this);
        // The controller's parts may hold the handle until the controller goes: they find a
        // document with no plug-in behind it.
        it->second.release();
        documents_.erase(it);
    }
    budgets_.erase(modelGUID);
}

ModelController* LRServerObject::controllerForModel(const QString& modelGUID) const {
    auto it = controllers_.find(modelGUID);
    return it == controllers_.end() ? nullptr : it->second.get();
}

ModelController* LRServerObject::openController(const QString& modelGUID) {
    if (ModelController* existing = controllerForModel(modelGUID))
        return existing;
    auto settings = awaitingSettings_.find(modelGUID);
    auto document = documents_.find(modelGUID);
    if (settings == awaitingSettings_.end() || document == documents_.end())
        return nullptr;
    if (!factory_) {
        Log("Error: no window controller can be created for model %s.", qPrintable(Cut(modelGUID)));
        return nullptr;
    }
    std::unique_ptr<ModelController> controller = factory_(document->second, settings->second);
    awaitingSettings_.erase(settings);
    if (!controller) {
        // Not tried again for every later call: a handshake again asks for the window anew.
        windowless_.insert(modelGUID);
        return nullptr;
    }
    return (controllers_[modelGUID] = std::move(controller)).get();
}

void LRServerObject::destroyOneClosed() {
    if (closing_.empty())
        return;
    std::unique_ptr<ModelController> controller = std::move(closing_.front());
    closing_.pop_front();
    controller.reset();
    if (!closing_.empty())
        closingTimer_.start(0);
}

void LRServerObject::scheduleSilentModels() {
    if (uploadDeadlines_.empty()) {
        silentModels_.stop();
        return;
    }
    auto first = std::min_element(uploadDeadlines_.begin(), uploadDeadlines_.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(first->second - std::chrono::steady_clock::now());
    silentModels_.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
}

void LRServerObject::dropSilentModels() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<QString> silent;
    for (const auto& [guid, deadline] : uploadDeadlines_)
        if (deadline <= now)
            silent.push_back(guid);
    for (const QString& guid : silent) {
        const LRDocument* document = documentForModel(guid);
        const QString peer = document ? document->clientService() : QString();
        logRefusal(peer, QStringLiteral("Model %1 of %2 sent no scene input within %3 s of its handshake; "
                                        "it is dropped")
                             .arg(Cut(guid), Cut(peer))
                             .arg(std::chrono::duration<double>(uploadWait_).count()));
        closeDocument(guid);
    }
    scheduleSilentModels();
}

LRDocument* LRServerObject::documentForModel(const QString& modelGUID) const {
    auto it = documents_.find(modelGUID);
    return it == documents_.end() ? nullptr : it->second.get();
}

DBusAnswer LRServerObject::refuse(const QDBusMessage& call, const QString& reason,
                                  const QString& errorName) const {
    const QString model = call.arguments().value(0).toString();
    logRefusal(call.service(), QStringLiteral("Refused %1 for model %2 from %3: %4")
                                   .arg(call.member(), Cut(model), Cut(call.service()), reason));
    return DBusAnswer::Error(reason, errorName);
}

DBusAnswer LRServerObject::refuseOverLimit(const QDBusMessage& call, const QString& reason) const {
    return refuse(call, reason, QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
}

// ---- The handshake ----

DBusAnswer LRServerObject::handshake(const QDBusMessage& call) {
    const QVariantList args = call.arguments();
    const QString guid = args[0].toString();
    const QString clientPath = args[1].value<QDBusObjectPath>().path();
    const unsigned version = args[2].toUInt();
    if (version < kProtocolVersion)
        return Done({4});
    if (version > kProtocolVersion)
        return Done({5});

    const QString peer = call.service();
    if (failedPeers_.count(peer))
        return refuse(call, QStringLiteral("this connection did not complete its last handshake"));
    if (pending_.count(guid))
        return refuse(call, QStringLiteral("a handshake for this model is in progress"));
    for (const auto& [g, p] : pending_)
        if (p.peer == peer)
            return refuse(call, QStringLiteral("this connection has a handshake in progress"));
    if (int(pending_.size()) >= kMaxPendingHandshakes)
        return refuse(call, QStringLiteral("too many handshakes in progress"));

    auto owned = documents_.find(guid);
    if (owned != documents_.end() && owned->second->isConnected()) {
        if (owned->second->clientService() != peer)
            return refuse(call, QStringLiteral("the model belongs to another connection"));
        Log("Error: There's already a document for that model.");
        if (controllerForModel(guid)) {
            Log("Error: There's already a window controller for that model.");
            return Done({1});
        }
        // The model has no window yet (no call has made it, or it could not be made): its settings
        // are read again for the window that its first call makes.
        startHandshake(call, guid, nullptr);
        return DBusAnswer::Delayed();
    }
    // A new model, or one whose plug-in is gone: the new connection takes it over.
    if (modelsOf(peer) >= peerLimits_.models)
        return refuseOverLimit(call, QStringLiteral("the connection has %1 models open, the most one "
                                                    "connection may")
                                         .arg(peerLimits_.models));
    const int openModels =
        documentCount() + int(std::count_if(pending_.begin(), pending_.end(),
                                            [](const auto& p) { return p.second.candidate != nullptr; }));
    if (owned == documents_.end() && openModels >= modelLimit_ && !makeRoomFor(peer))
        return refuseOverLimit(call,
                               QStringLiteral("the viewer has %1 models open, the most it keeps at once; "
                                              "close a model's window first")
                                   .arg(openModels));
    auto document = std::make_shared<LRDocument>(connection_, peer, clientPath, guid);
    // The first answers must come soon; the model's later calls have the usual time.
    document->setCallTimeout(std::min(documentTimeoutMs_, handshakeTimeoutMs_));
    startHandshake(call, guid, std::move(document));
    return DBusAnswer::Delayed();
}

void LRServerObject::startHandshake(const QDBusMessage& call, const QString& guid,
                                    std::shared_ptr<LRDocument> candidate) {
    LRDocument* doc = candidate ? candidate.get() : documentForModel(guid);
    LR_CHECK(doc, "a handshake asks a document");
    pending_[guid] = {call.service(), call, std::move(candidate)};
    // Answered from the event loop; a plug-in that does not answer in time counts as gone.
    doc->fetchSettings(
        defaultSettings_, [this, guid](const PluginSettings& settings) { finishHandshake(guid, settings); },
        this);
}

void LRServerObject::finishHandshake(const QString& guid, const PluginSettings& settings) {
    auto it = pending_.find(guid);
    if (it == pending_.end())
        return;
    PendingHandshake handshake = std::move(it->second);
    pending_.erase(it);
    const LRDocument* doc = handshake.candidate ? handshake.candidate.get() : documentForModel(guid);
    if (!doc || !doc->isConnected()) {
        // Nothing is kept of a plug-in that went away during its handshake, and its connection
        // does not get a slot again.
        Log("The plug-in of model %s went away during its handshake", qPrintable(Cut(guid)));
        if (failedPeers_.size() >= kRememberedCallers)
            failedPeers_.clear();
        failedPeers_.insert(handshake.peer);
        connection_.send(handshake.call.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
            QStringLiteral("the plug-in did not answer during the handshake")));
        // Released from the event loop: this runs inside the document's own answer.
        QMetaObject::invokeMethod(
            this, [document = std::move(handshake.candidate)] {}, Qt::QueuedConnection);
        return;
    }
    adoptDocument(guid, std::move(handshake.candidate), settings);
    connection_.send(handshake.call.createReply(QVariantList{1}));
}

void LRServerObject::adoptDocument(const QString& guid, std::shared_ptr<LRDocument> candidate,
                                   const PluginSettings& settings) {
    ModelController* existing = controllerForModel(guid);
    if (candidate) {
        LRDocument* doc = candidate.get();
        doc->setCallTimeout(documentTimeoutMs_);
        auto owned = documents_.find(guid);
        if (owned == documents_.end()) {
            documents_.emplace(guid, DocumentHandle(std::move(candidate)));
        } else {
            // The dead plug-in's document goes; every holder of the handle now reaches the new one.
            owned->second->disconnect(this);
            owned->second.replace(std::move(candidate));
        }
        budgets_.erase(guid);
        connect(doc, &LRDocument::disconnected, this,
                [this, guid, doc] { documentDidDisconnect(guid, doc); });
    }
    if (existing) {
        // A restarted plug-in: the open window takes the new connection and its model.
        existing->takeOver(settings);
        return;
    }
    // The window comes with the model's first call; until then the model keeps its settings, and
    // is dropped when no scene input comes in time. Asking again does not give it more time.
    awaitingSettings_[guid] = settings;
    windowless_.erase(guid);
    if (uploadDeadlines_.emplace(guid, std::chrono::steady_clock::now() + uploadWait_).second)
        scheduleSilentModels();
}

void LRServerObject::documentDidDisconnect(const QString& guid, const LRDocument* document) {
    if (documentForModel(guid) != document)
        return;
    ModelController* controller = controllerForModel(guid);
    // A model whose scene was never built is of no use to anyone: it goes with its window. A built
    // one stays on screen until the user closes it or the restarted plug-in takes it over.
    if (!controller || !controller->sceneInput()->isSceneBuilt()) {
        Log("The plug-in of model %s went away before its scene was built; the model is discarded",
            qPrintable(Cut(guid)));
        // Closed from the event loop: this runs inside the document's own signal.
        QMetaObject::invokeMethod(
            this,
            [this, guid, document] {
                if (documentForModel(guid) == document)
                    closeDocument(guid);
            },
            Qt::QueuedConnection);
    }
}

// ---- Shared steps of the model operations ----

ModelController* LRServerObject::controllerOf(const QDBusMessage& call, std::optional<DBusAnswer>* refusal) {
    const QString guid = call.arguments().value(0).toString();
    auto doc = documents_.find(guid);
    if (doc != documents_.end() && doc->second->clientService() != call.service()) {
        *refusal = refuse(call, QStringLiteral("the model belongs to another connection"));
        return nullptr;
    }
    if (ModelController* controller = controllerForModel(guid))
        return controller;
    if (doc == documents_.end() || (!awaitingSettings_.count(guid) && !windowless_.count(guid)))
        return nullptr;
    ModelController* controller = windowless_.count(guid) ? nullptr : openController(guid);
    if (!controller) {
        // The window could not be made (the viewer is out of memory or threads): the plug-in is told
        // rather than left to upload into nothing.
        *refusal = refuse(call, QStringLiteral("the viewer could not open a window for the model"),
                          QStringLiteral("org.freedesktop.DBus.Error.NoMemory"));
    }
    return controller;
}

ModelBudget& LRServerObject::budgetOf(const QDBusMessage& call, const SceneInput* input) {
    Budget& b = budgets_[call.arguments()[0].toString()];
    // A reload brings a fresh renderer object, and the model comes again from nothing. The caller
    // owns the model (controllerOf), so the model's input is charged to the caller.
    if (b.input != input || !b.budget) {
        b.budget.reset();  // what the old input spent goes back first
        b = {input, std::make_shared<ModelBudget>(limits_, usageOf(call.service()))};
    }
    return *b.budget;
}

std::shared_ptr<PeerUsage> LRServerObject::usageOf(const QString& peer) {
    auto it = peers_.find(peer);
    if (it != peers_.end())
        if (std::shared_ptr<PeerUsage> usage = it->second.lock())
            return usage;
    if (peers_.size() >= kRememberedCallers)
        std::erase_if(peers_, [](const auto& entry) { return entry.second.expired(); });
    auto usage = std::make_shared<PeerUsage>(peerLimits_);
    peers_[peer] = usage;
    return usage;
}

QString LRServerObject::processOf(const QString& caller) const {
    if (processOf_)
        return processOf_(caller);
    auto it = callerGroups_.find(caller);
    return it != callerGroups_.end() ? it->second : caller;
}

bool LRServerObject::makeRoomFor(const QString& peer) {
    std::map<QString, int> held;
    for (const auto& [guid, document] : documents_)
        held[processOf(document->clientService())] += 1;
    for (const auto& [guid, pending] : pending_)
        held[processOf(pending.peer)] += pending.candidate != nullptr;
    const int callerHolds = held[processOf(peer)];
    // The oldest silent model of the process that holds the most among those that have one.
    const QString* chosen = nullptr;
    int chosenHolds = callerHolds + 1;
    std::chrono::steady_clock::time_point chosenSince{};
    for (const auto& [guid, deadline] : uploadDeadlines_) {
        const LRDocument* document = documentForModel(guid);
        if (!document)
            continue;
        const int holds = held[processOf(document->clientService())];
        if (holds > chosenHolds || (chosen && holds == chosenHolds && deadline < chosenSince)) {
            chosen = &guid;
            chosenHolds = holds;
            chosenSince = deadline;
        }
    }
    if (!chosen)
        return false;
    const QString guid = *chosen;
    const QString owner = documentForModel(guid)->clientService();
    logRefusal(owner, QStringLiteral("Model %1 of %2 had sent no scene input; it is dropped for a model of "
                                     "another process, %3 models being the most the viewer keeps at once")
                          .arg(Cut(guid), Cut(owner))
                          .arg(modelLimit_));
    closeDocument(guid);
    return true;
}

int LRServerObject::modelsOf(const QString& peer) const {
    int models = 0;
    for (const auto& [guid, document] : documents_)
        models += document->isConnected() && document->clientService() == peer;
    for (const auto& [guid, pending] : pending_)
        models += pending.candidate && pending.peer == peer;
    return models;
}

DBusAnswer LRServerObject::withModel(const QDBusMessage& call,
                                     const std::function<void(ModelController&)>& act) {
    std::optional<DBusAnswer> refusal;
    ModelController* mc = controllerOf(call, &refusal);
    if (refusal)
        return *refusal;
    if (mc)
        act(*mc);
    return Done();
}

std::optional<DBusAnswer> LRServerObject::openSceneInput(const QDBusMessage& call, bool dropWhileBlocked,
                                                         ModelController** owner) {
    std::optional<DBusAnswer> refusal;
    ModelController* mc = controllerOf(call, &refusal);
    if (refusal)
        return refusal;
    if (!mc || (dropWhileBlocked && mc->blockSUInput()))
        return Done();
    if (mc->sceneInput()->isSceneBuilt())
        return refuse(call, QStringLiteral("the model's scene is already built"));
    *owner = mc;
    // Scene input: the model is being uploaded and stays.
    uploadDeadlines_.erase(call.arguments()[0].toString());
    return std::nullopt;
}

DBusAnswer LRServerObject::sceneCall(const QDBusMessage& call, const SceneInputCost& cost,
                                     bool dropWhileBlocked,
                                     const std::function<DBusAnswer(ModelController&)>& forward) {
    ModelController* mc = nullptr;
    if (std::optional<DBusAnswer> answer = openSceneInput(call, dropWhileBlocked, &mc))
        return *answer;
    SceneInput* input = mc->sceneInput();
    const QString overBudget = budgetOf(call, input).charge(cost);
    if (!overBudget.isEmpty())
        return refuseOverLimit(call, overBudget);
    return forward(*mc);
}

std::optional<DBusAnswer> LRServerObject::admitSealedCall(const QDBusMessage& call,
                                                          const SceneInputCost& cost, bool dropWhileBlocked,
                                                          ModelController** owner,
                                                          std::weak_ptr<ModelBudget>* charged) {
    ModelController* mc = nullptr;
    if (std::optional<DBusAnswer> answer = openSceneInput(call, dropWhileBlocked, &mc))
        return answer;
    SceneInput* input = mc->sceneInput();
    if (goneCallers_.count(call.service()))
        return refuse(call, QString::fromLatin1(kScanStopped));
    ModelBudget& budget = budgetOf(call, input);
    const QString overBudget = charged ? budget.charge(cost) : budget.check(cost);
    if (!overBudget.isEmpty())
        return refuseOverLimit(call, overBudget);
    if (charged)
        *charged = budgets_[call.arguments()[0].toString()].budget;
    *owner = mc;
    return std::nullopt;
}

DBusAnswer LRServerObject::sealedSceneCall(const QDBusMessage& call, const SceneInputCost& cost,
                                           bool dropWhileBlocked, const std::weak_ptr<ModelBudget>& charged,
                                           const std::function<DBusAnswer(ModelController&)>& forward) {
    ModelController* mc = nullptr;
    if (std::optional<DBusAnswer> answer = openSceneInput(call, dropWhileBlocked, &mc))
        return *answer;
    SceneInput* input = mc->sceneInput();
    if (&budgetOf(call, input) != charged.lock().get())
        return sceneCall(call, cost, dropWhileBlocked, forward);
    return forward(*mc);
}

void LRServerObject::queueScan(const QDBusMessage& call, SealedScanQueue::Scan scan) {
    const QString caller = call.service();
    scans_->async(processOf(caller), caller, std::move(scan));
    holdCaller(caller);
}

void LRServerObject::busNameChanged(const QString& name, const QString&, const QString& newOwner) {
    // Unique names are never taken over: an empty new owner is the connection gone.
    if (newOwner.isEmpty() && name.startsWith(u':'))
        callerLeft(name);
}

void LRServerObject::callerLeft(const QString& caller) {
    // Every connection of the bus is announced: only the callers checked here are remembered.
    if (callerGroups_.erase(caller) > 0) {
        if (goneCallers_.size() >= kRememberedCallers)
            goneCallers_.clear();
        goneCallers_.insert(caller);
    }
    // The dropped scan held its caller; its answer would reach nobody. A running scan stops at its
    // next piece and finishes its call itself.
    if (scans_->dropCaller(caller) > 0)
        releaseCaller(caller);
}

// ---- The operations ----

DBusAnswer LRServerObject::prepareRendering(const QDBusMessage& c) {
    std::optional<DBusAnswer> refusal;
    ModelController* mc = controllerOf(c, &refusal);
    if (refusal)
        return *refusal;
    if (!mc || mc->blockSUInput())
        return Done();
    if (mc->sceneInput()->isSceneBuilt())
        return refuse(c, QStringLiteral("the model's scene is already built"));
    uploadDeadlines_.erase(c.arguments()[0].toString());
    mc->prepareRendering();
    return Done();
}

DBusAnswer LRServerObject::showMessage(const QDBusMessage& c) {
    return withModel(c, [&](ModelController& mc) { mc.showMessage(CutShown(c.arguments()[1].toString())); });
}

DBusAnswer LRServerObject::setProgress(const QDBusMessage& c) {
    const double progress = c.arguments()[1].toDouble();
    if (!std::isfinite(progress))
        return refuse(c, QStringLiteral("progress is not finite"));
    return withModel(c, [&](ModelController& mc) { mc.setProgress(progress); });
}

DBusAnswer LRServerObject::showWindow(const QDBusMessage& c) {
    return withModel(c, [](ModelController& mc) { mc.showWindow(); });
}

DBusAnswer LRServerObject::appendMaterial(const QDBusMessage& c) {
    return appendMaterialCall(c, false);
}

DBusAnswer LRServerObject::appendMaterialTexturePath(const QDBusMessage& c) {
    return appendMaterialCall(c, true);
}

DBusAnswer LRServerObject::appendMaterialCall(const QDBusMessage& c, bool textured) {
    QString error;
    auto info = wire::UnpackMaterialInfo(c.arguments()[1].toByteArray(), &error);
    if (!info)
        return refuse(c, error);
    std::optional<DBusAnswer> refusal;
    if (!controllerOf(c, &refusal) && !refusal)
        return Done({-1});
    // The renderer keeps a path in a buffer of fixed size: a longer one is cut there.
    char path[kTexturePathSize] = {};
    int64_t bytes = int64_t(sizeof(wire::MaterialInfo)) + kRecordOverhead;
    if (textured) {
        const QByteArray utf8 = c.arguments()[2].toString().toUtf8();
        std::memcpy(path, utf8.constData(), std::min<size_t>(utf8.size(), kTexturePathSize - 1));
        bytes += kTexturePathSize;
    }
    const SceneInputCost cost{.materials = 1, .bytes = bytes};
    return sceneCall(c, cost, false, [&](ModelController& mc) {
        return Done({mc.sceneInput()->appendMaterial(*info, textured, textured ? path : "")});
    });
}

DBusAnswer LRServerObject::appendFaces(const QDBusMessage& c) {
    const QVariantList args = c.arguments();
    const QByteArray faces = args[1].toByteArray();
    const uint32_t faceCount = args[2].toUInt();
    const QByteArray vertices = args[3].toByteArray();
    const uint32_t vertexCount = args[4].toUInt();
    std::optional<DBusAnswer> refusal;
    ModelController* owner = controllerOf(c, &refusal);
    if (owner && !owner->sceneInput()->isSceneBuilt()) {
        const QString error =
            CheckFacesCall(faces, faceCount, vertices, vertexCount, owner->sceneInput()->materialCount());
        if (!error.isEmpty())
            return refuse(c, error);
    }
    const SceneInputCost cost{.bytes = FacesCallBytes(faceCount, vertices.size())};
    return sceneCall(c, cost, false, [&](ModelController& mc) {
        // The bytes of a D-Bus array carry no alignment promise: copy into typed storage, which the
        // renderer may then keep instead of copying again.
        struct Copied {
            std::unique_ptr<wire::ModelVertex[]> vertices;
            std::unique_ptr<wire::ModelFace[]> faces;
        };
        auto copied =
            std::make_shared<Copied>(Copied{std::make_unique_for_overwrite<wire::ModelVertex[]>(vertexCount),
                                            std::make_unique_for_overwrite<wire::ModelFace[]>(faceCount)});
        if (vertexCount)
            std::memcpy(copied->vertices.get(), vertices.constData(), size_t(vertices.size()));
        if (faceCount)
            std::memcpy(copied->faces.get(), faces.constData(), size_t(faces.size()));
        const wire::ModelVertex* v = copied->vertices.get();
        const wire::ModelFace* f = copied->faces.get();
        mc.sceneInput()->appendKeptFaces(int(vertexCount), v, int(faceCount), f, std::move(copied));
        return Done();
    });
}

DBusAnswer LRServerObject::setModelName(const QDBusMessage& c) {
    std::optional<DBusAnswer> refusal;
    ModelController* mc = controllerOf(c, &refusal);
    if (refusal)
        return *refusal;
    if (!mc)
        return Done();
    const QString name = c.arguments()[1].toString();
    const QString safe = SanitizeModelName(CutShown(name));
    if (safe != name)
        Log("Model name \"%s\" used as \"%s\"", qPrintable(Cut(name)), qPrintable(Cut(safe)));
    mc->setModelName(safe);
    return Done();
}

DBusAnswer LRServerObject::setBackgroundSettings(const QDBusMessage& c) {
    QString error;
    auto settings = wire::UnpackBackgroundSettings(c.arguments()[1].toByteArray(), &error);
    if (!settings)
        return refuse(c, error);
    std::optional<DBusAnswer> refusal;
    ModelController* mc = controllerOf(c, &refusal);
    if (refusal)
        return *refusal;
    if (mc && !mc->blockSUInput())
        mc->backgroundFromPlugin(*settings);
    return Done();
}

DBusAnswer LRServerObject::doRendering(const QDBusMessage& c) {
    QString error;
    auto v = Vec3Arguments(c, {{1, "position"}, {2, "direction"}, {3, "up"}, {5, "target"}}, &error);
    if (!v)
        return refuse(c, error);
    const wire::Camera camera{(*v)[0], (*v)[1], (*v)[2], float(c.arguments()[4].toDouble()), (*v)[3]};
    if (!wire::IsUsableCamera(camera))
        return refuse(c, QStringLiteral("camera has a zero or non-finite vector or field of view"));
    std::optional<DBusAnswer> refusal;
    ModelController* mc = controllerOf(c, &refusal);
    if (refusal)
        return *refusal;
    if (mc && !mc->blockSUInput())
        mc->cameraFromPlugin(camera);
    return Done();
}

namespace {

// A scene call that answers nothing beyond success.
std::function<DBusAnswer(ModelController&)> Forward(std::function<void(SceneInput&)> forward) {
    return [forward = std::move(forward)](ModelController& mc) {
        forward(*mc.sceneInput());
        return Done();
    };
}

}  // namespace

DBusAnswer LRServerObject::startBillboard(const QDBusMessage& c) {
    return sceneCall(c, {.billboards = 1, .bytes = kRecordOverhead}, kDropWhileBlocked,
                     Forward([](SceneInput& in) { in.startBillboard(); }));
}

DBusAnswer LRServerObject::endBillboard(const QDBusMessage& c) {
    QString error;
    auto v = Vec3Arguments(c, {{1, "origin"}, {2, "direction"}}, &error);
    if (!v)
        return refuse(c, error);
    return sceneCall(c, {}, kDropWhileBlocked,
                     Forward([&](SceneInput& in) { in.endBillboard((*v)[0], (*v)[1]); }));
}

DBusAnswer LRServerObject::appendOmniLight(const QDBusMessage& c) {
    QString error;
    auto v = Vec3Arguments(c, {{1, "color"}, {2, "position"}}, &error);
    if (!v)
        return refuse(c, error);
    return sceneCall(c, {.lights = 1, .bytes = kRecordOverhead}, kDropWhileBlocked,
                     Forward([&](SceneInput& in) { in.appendOmniLight((*v)[0], (*v)[1]); }));
}

DBusAnswer LRServerObject::appendSpotLight(const QDBusMessage& c) {
    QString error;
    auto v = Vec3Arguments(c, {{1, "color"}, {2, "position"}, {3, "direction"}}, &error);
    if (!v)
        return refuse(c, error);
    const float inner = float(c.arguments()[4].toDouble());
    const float outer = float(c.arguments()[5].toDouble());
    if (!std::isfinite(inner) || !std::isfinite(outer))
        return refuse(c, QStringLiteral("cone angle is not finite"));
    return sceneCall(
        c, {.lights = 1, .bytes = kRecordOverhead}, kDropWhileBlocked,
        Forward([&](SceneInput& in) { in.appendSpotLight((*v)[0], (*v)[1], (*v)[2], inner, outer); }));
}

DBusAnswer LRServerObject::appendLEMLight(const QDBusMessage& c) {
    QString error;
    auto v = Vec3Arguments(c, {{1, "color"}}, &error);
    if (!v)
        return refuse(c, error);
    const uint32_t triangleCount = c.arguments()[2].toUInt();
    const QByteArray bytes = c.arguments()[3].toByteArray();
    error = CheckLEMCall(bytes, triangleCount);
    if (!error.isEmpty())
        return refuse(c, error);
    return sceneCall(c, {.lights = 1, .bytes = int64_t(bytes.size()) + kRecordOverhead}, kDropWhileBlocked,
                     Forward([&](SceneInput& in) {
                         std::vector<float> points(size_t(triangleCount) * 9);
                         if (triangleCount)
                             std::memcpy(points.data(), bytes.constData(), bytes.size());
                         in.appendLEMLight((*v)[0], int(triangleCount), points.data());
                     }));
}

// faces h, faceCount u, vertices h, vertexCount u. The descriptors are checked (see SealedMemfd)
// and the call charged here; the records go through the byte-array call's checks on the scan
// queue, read through a small buffer, while the caller's later calls wait. The renderer keeps the descriptors until the mesh is
// complete and then reads the records straight into its arrays: the sealed bytes it reads are the
// ones checked.
DBusAnswer LRServerObject::appendSealedFaces(const QDBusMessage& c) {
    const QVariantList args = c.arguments();
    const uint32_t faceCount = args[2].toUInt();
    const uint32_t vertexCount = args[4].toUInt();
    if (faceCount > INT_MAX || vertexCount > INT_MAX)
        return refuse(c, QStringLiteral("count does not fit an int"));
    const size_t faceBytes = size_t(faceCount) * sizeof(wire::ModelFace);
    const size_t vertexBytes = size_t(vertexCount) * sizeof(wire::ModelVertex);
    const SceneInputCost cost{.bytes = FacesCallBytes(faceCount, int64_t(vertexBytes))};
    ModelController* owner = nullptr;
    if (auto answer = admitSealedCall(c, cost, false, &owner))
        return *answer;
    // The renderer keeps both descriptors until the mesh is complete: they count against what the
    // connection may hold, so that its open meshes cannot use up the process's descriptors.
    QString error = budgetOf(c, owner->sceneInput()).peer()->checkDescriptors(2);
    if (!error.isEmpty())
        return refuseOverLimit(c, error);
    const auto faces = args[1].value<QDBusUnixFileDescriptor>();
    const auto vertices = args[3].value<QDBusUnixFileDescriptor>();
    if (!SealedMemfd::Check(faces.fileDescriptor(), faceBytes, &error))
        return refuse(c, QStringLiteral("faces: %1").arg(error));
    if (!SealedMemfd::Check(vertices.fileDescriptor(), vertexBytes, &error))
        return refuse(c, QStringLiteral("vertices: %1").arg(error));
    std::weak_ptr<ModelBudget> charged;
    if (auto answer = admitSealedCall(c, cost, false, &owner, &charged))
        return *answer;
    // The caller's own calls wait, so only a reload can take materials away meanwhile.
    const int materials = owner->sceneInput()->materialCount();
    queueScan(c, [this, c, faces, faceCount, vertices, vertexCount, materials, cost,
                  charged](const std::atomic<bool>& stop) {
        const QString scanned = CheckSealedFacesCall(
            faces.fileDescriptor(), faceCount, vertices.fileDescriptor(), vertexCount, materials, &stop);
        QMetaObject::invokeMethod(
            this,
            [this, c, faces, faceCount, vertices, vertexCount, materials, cost, charged, scanned] {
                finishHeldCall(c, connection_, [&] {
                    return appendCheckedFaces(c, faces, faceCount, vertices, vertexCount, materials, cost,
                                              charged, scanned);
                });
            },
            Qt::QueuedConnection);
        return ScanOutcome(scanned);
    });
    return DBusAnswer::Delayed();
}

DBusAnswer LRServerObject::appendCheckedFaces(const QDBusMessage& c, const QDBusUnixFileDescriptor& faces,
                                              uint32_t faceCount, const QDBusUnixFileDescriptor& vertices,
                                              uint32_t vertexCount, int materials, const SceneInputCost& cost,
                                              const std::weak_ptr<ModelBudget>& charged,
                                              const QString& scanned) {
    // A refused scan keeps its charge.
    if (!scanned.isEmpty())
        return refuse(c, scanned);
    // Owner and state again: the model may have been closed or reloaded during the scan.
    std::optional<DBusAnswer> refusal;
    ModelController* owner = controllerOf(c, &refusal);
    if (refusal)
        return *refusal;
    if (!owner)
        return Done();
    if (owner->sceneInput()->materialCount() < materials)
        return refuse(c, QStringLiteral("the model was reloaded while its faces were checked"));
    const std::shared_ptr<PeerUsage> usage = budgetOf(c, owner->sceneInput()).peer();
    if (QString error = usage->checkDescriptors(2); !error.isEmpty())
        return refuseOverLimit(c, error);
    return sealedSceneCall(c, cost, false, charged, [&](ModelController& mc) {
        // Each reader holds its descriptor open (the message's copy closes when the call ends), and
        // counts it as the connection's while it does.
        auto reader = [&usage](const QDBusUnixFileDescriptor& fd) {
            return [fd, held = PeerUsage::HoldDescriptor(usage)](size_t offset, size_t bytes, void* out) {
                return SealedMemfd::ReadAt(fd.fileDescriptor(), offset, bytes, out);
            };
        };
        mc.sceneInput()->appendReadFaces(int(vertexCount), int(faceCount), reader(vertices), reader(faces));
        return Done();
    });
}

// color ay, triangleCount u, vertices h. Owner, state and budget are checked, and the call charged,
// here; the triangles, up to a gibibyte, are mapped and checked on the scan queue, so that nobody
// else waits for them. The caller's later calls wait, and the checks are made again before the
// light is added.
DBusAnswer LRServerObject::appendSealedLEMLight(const QDBusMessage& c) {
    QString error;
    auto v = Vec3Arguments(c, {{1, "color"}}, &error);
    if (!v)
        return refuse(c, error);
    const uint32_t triangleCount = c.arguments()[2].toUInt();
    if (triangleCount > INT_MAX)
        return refuse(c, QStringLiteral("count does not fit an int"));
    const size_t bytes = size_t(triangleCount) * wire::kLEMTriangleSize;
    const SceneInputCost cost{.lights = 1, .bytes = int64_t(bytes) + kRecordOverhead};
    ModelController* owner = nullptr;
    if (auto answer = admitSealedCall(c, cost, kDropWhileBlocked, &owner))
        return *answer;
    if (!SealedMemfd::Check(c.arguments()[3].value<QDBusUnixFileDescriptor>().fileDescriptor(), bytes,
                            &error))
        return refuse(c, QStringLiteral("vertices: %1").arg(error));
    std::weak_ptr<ModelBudget> charged;
    if (auto answer = admitSealedCall(c, cost, kDropWhileBlocked, &owner, &charged))
        return *answer;
    const Vec3 color = (*v)[0];
    queueScan(c, [this, c, bytes, triangleCount, cost, color, charged](const std::atomic<bool>& stop) {
        struct Scan {
            std::optional<SealedMemfd> vertices;
            QString error;
        };
        QString error;
        auto scan = std::make_shared<Scan>(Scan{MapSealedArgument(c, 3, "vertices", bytes, &error), {}});
        scan->error = scan->vertices ? CheckLEMCall(scan->vertices->bytes(), triangleCount, &stop) : error;
        QMetaObject::invokeMethod(
            this,
            [this, c, triangleCount, cost, color, charged, scan] {
                finishHeldCall(c, connection_, [&] {
                    if (!scan->error.isEmpty())
                        return refuse(c, scan->error);
                    return sealedSceneCall(c, cost, kDropWhileBlocked, charged, Forward([&](SceneInput& in) {
                                               in.appendLEMLight(
                                                   color, int(triangleCount),
                                                   static_cast<const float*>(scan->vertices->data()));
                                           }));
                });
            },
            Qt::QueuedConnection);
        return ScanOutcome(scan->error);
    });
    return DBusAnswer::Delayed();
}

DBusAnswer LRServerObject::startMesh(const QDBusMessage& c) {
    return sceneCall(c, {.meshes = 1, .bytes = kRecordOverhead}, kDropWhileBlocked,
                     Forward([](SceneInput& in) { in.startMesh(); }));
}

DBusAnswer LRServerObject::endMesh(const QDBusMessage& c) {
    return sceneCall(c, {}, kDropWhileBlocked, Forward([](SceneInput& in) { in.endMesh(); }));
}
