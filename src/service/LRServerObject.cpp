#include "service/LRServerObject.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QPointer>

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

// What a record costs beyond its bulk bytes, in the renderer's lists.
constexpr int64_t kRecordOverhead = 256;
// What a faces call costs its model: its faces as the build will hold them, its vertices as sent.
int64_t FacesCallBytes(uint32_t faceCount, int64_t vertexBytes) {
    return int64_t(faceCount) * kBuildBytesPerFace + vertexBytes + kRecordOverhead;
}
// Scene calls other than materials and faces wait while a capture runs: they are dropped then.
constexpr bool kDropWhileBlocked = true;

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

std::string Key(const QString& s) {
    return s.toStdString();
}

QString GuidOf(const QDBusMessage& call) {
    return call.arguments().value(0).toString();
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
    // What became of the model's textures (interface LRServerReports).
    {"modelTextureReport", &LRServerObject::textureReport},
};

LRServerObject::LRServerObject(QObject* parent)
    : DBusDispatchObject(ServerIntrospectionXml(), parent)
    , limits_(ServiceLimits::ForThisProcess())
    , budgets_(limits_)
    , connection_(QString())
    , scans_(
          std::make_unique<SealedScanQueue>("sealed-scans", limits_.scans, limits_.rememberedConnections)) {
    for (const Operation& op : kOperations)
        handle(QLatin1String(op.member),
               [this, h = op.handler](const QDBusMessage& c) { return (this->*h)(c); });
    LR_CHECK(unhandledMembers().isEmpty(), "every operation of the protocol has a handler");
    identifyCallers(uint32_t(getuid()));
    setLimits(limits_);
}

LRServerObject::~LRServerObject() {
    // Scans still queued are dropped, the running one stops; answers already posted go with this
    // object's events.
    scans_.reset();
    unpublish();
    pending_.clear();
}

LRServerObject& LRServerObject::sharedServerObject() {
    static LRServerObject* shared = new LRServerObject;
    return *shared;
}

void LRServerObject::setLimits(const ServiceLimits& limits) {
    limits_ = limits;
    applyLimits(limits);
    table_.setLimits({limits.models, limits.uploadWait, size_t(std::max(0, limits.rememberedDrops))});
    budgets_.setLimits(limits);
    scans_->setLimits(limits.scans, limits.rememberedConnections);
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
    identifyCallers(uint32_t(uid));
    failedConnections_.clear();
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
    closeModel(modelGUID, QStringLiteral("the model was closed before its textures were decoded"));
}

void LRServerObject::closeModel(const QString& guid, const QString& why) {
    if (LRDocument* document = windows_.document(guid))
        document->disconnect(this);
    windows_.close(guid);
    table_.remove(Key(guid));
    budgets_.forget(guid);
    reports_.fail(guid, why, connection_);
}

void LRServerObject::dropModel(const ModelTable::Dropped& dropped) {
    const QString guid = QString::fromStdString(dropped.model);
    const QString reason = QString::fromStdString(dropped.reason);
    // Said whatever the refusal log's allowance: a model that goes must be accounted for.
    Log("Model %s of %s goes: %s", qPrintable(Cut(guid)),
        qPrintable(Cut(QString::fromStdString(dropped.connection))), qPrintable(reason));
    closeModel(guid, QStringLiteral("the viewer dropped the model: %1").arg(reason));
}

DBusAnswer LRServerObject::refuse(const QDBusMessage& call, const QString& reason,
                                  const QString& errorName) const {
    logRefusal(call.service(), QStringLiteral("Refused %1 for model %2 from %3: %4")
                                   .arg(call.member(), Cut(GuidOf(call)), Cut(call.service()), reason));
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

    const QString connection = call.service();
    if (failedConnections_.count(connection))
        return refuse(call, QStringLiteral("this connection did not complete its last handshake"));
    if (pending_.count(guid))
        return refuse(call, QStringLiteral("a handshake for this model is in progress"));
    for (const auto& [g, p] : pending_)
        if (p.connection == connection)
            return refuse(call, QStringLiteral("this connection has a handshake in progress"));
    if (int(pending_.size()) >= limits_.handshakes)
        return refuse(call, QStringLiteral("too many handshakes in progress"));

    LRDocument* owned = windows_.document(guid);
    if (owned && owned->isConnected()) {
        if (owned->clientService() != connection)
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
    // A new model takes a place; one whose plug-in is gone keeps its own for the new connection.
    if (!owned) {
        ModelTable::Admission admission =
            table_.admit(Key(guid), Key(connection), Key(processOf(connection)), ModelTable::Clock::now());
        if (admission.gaveWay)
            dropModel(*admission.gaveWay);
        if (!admission.granted)
            return refuseOverLimit(call, QString::fromStdString(admission.refusal));
    }
    auto document = std::make_shared<LRDocument>(connection_, connection, clientPath, guid);
    const std::optional<CallerIdentity> identity = identities().find(connection);
    document->setProcess(identity ? identity->process : 0);
    // The first answers must come soon; the model's later calls have the usual time.
    document->setCallTimeout(int(std::min(limits_.callTimeout, limits_.handshakeTimeout).count()));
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
        if (int(failedConnections_.size()) >= limits_.rememberedConnections)
            failedConnections_.clear();
        failedConnections_.insert(handshake.connection);
        // A new model's place is free again.
        if (handshake.candidate && !documentForModel(guid))
            table_.remove(Key(guid));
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
        doc->setCallTimeout(int(limits_.callTimeout.count()));
        if (LRDocument* dead = documentForModel(guid)) {
            // The dead plug-in's document goes; every holder of the handle now reaches the new one.
            dead->disconnect(this);
            reports_.fail(guid, QStringLiteral("the model was taken over by another connection"),
                          connection_);
        }
        windows_.setDocument(guid, std::move(candidate));
        budgets_.forget(guid);
        connect(doc, &LRDocument::disconnected, this,
                [this, guid, doc] { documentDidDisconnect(guid, doc); });
        // The place is the model's from now on, and its upload wait runs.
        table_.takeOver(Key(guid), Key(doc->clientService()), Key(processOf(doc->clientService())),
                        ModelTable::Clock::now());
    }
    if (existing) {
        // A restarted plug-in: the open window takes the new connection and its model.
        existing->takeOver(settings);
        return;
    }
    // The window comes with the model's first call; until then the model keeps its settings.
    windows_.awaitWindow(guid, settings);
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
                    closeModel(guid, QStringLiteral("the plug-in went away"));
            },
            Qt::QueuedConnection);
    }
}

// ---- Shared steps of the model operations ----

ModelController* LRServerObject::controllerOf(const QDBusMessage& call, std::optional<DBusAnswer>* refusal) {
    const QString guid = GuidOf(call);
    const LRDocument* doc = documentForModel(guid);
    if (!doc) {
        // A model that the viewer dropped says why to the connection that held it, call after call.
        if (std::optional<std::string> why = table_.dropReason(Key(guid), Key(call.service())))
            *refusal = refuse(
                call, QStringLiteral("the viewer dropped the model: %1").arg(QString::fromStdString(*why)),
                QLatin1String(kModelDroppedError));
        return nullptr;
    }
    if (doc->clientService() != call.service()) {
        *refusal = refuse(call, QStringLiteral("the model belongs to another connection"));
        return nullptr;
    }
    table_.used(Key(guid), ModelTable::Clock::now(), false);
    if (ModelController* controller = controllerForModel(guid))
        return controller;
    if (!windows_.awaitsWindow(guid) && !windows_.windowless(guid))
        return nullptr;
    ModelController* controller = windows_.windowless(guid) ? nullptr : openController(guid);
    if (!controller) {
        // The window could not be made (the viewer is out of memory or threads): the plug-in is told
        // rather than left to upload into nothing.
        *refusal = refuse(call, QStringLiteral("the viewer could not open a window for the model"),
                          QStringLiteral("org.freedesktop.DBus.Error.NoMemory"));
    }
    return controller;
}

const std::shared_ptr<ModelBudget>& LRServerObject::budgetOf(const QDBusMessage& call,
                                                             const SceneInput* input) {
    // The caller owns the model (controllerOf), so the model's input is charged to its process.
    return budgets_.of(GuidOf(call), input, processOf(call.service()));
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
    // Scene input: the model is being uploaded.
    table_.used(Key(GuidOf(call)), ModelTable::Clock::now(), true);
    return std::nullopt;
}

DBusAnswer LRServerObject::sceneCall(const QDBusMessage& call, const SceneInputCost& cost,
                                     bool dropWhileBlocked,
                                     const std::function<DBusAnswer(ModelController&)>& forward) {
    ModelController* mc = nullptr;
    if (std::optional<DBusAnswer> answer = openSceneInput(call, dropWhileBlocked, &mc))
        return *answer;
    const QString overBudget = budgetOf(call, mc->sceneInput())->charge(cost);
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
    if (goneCallers_.count(call.service()))
        return refuse(call, QString::fromLatin1(kScanStopped));
    const std::shared_ptr<ModelBudget>& budget = budgetOf(call, mc->sceneInput());
    const QString overBudget = charged ? budget->charge(cost) : budget->check(cost);
    if (!overBudget.isEmpty())
        return refuseOverLimit(call, overBudget);
    if (charged)
        *charged = budget;
    *owner = mc;
    return std::nullopt;
}

DBusAnswer LRServerObject::sealedSceneCall(const QDBusMessage& call, const SceneInputCost& cost,
                                           bool dropWhileBlocked, const std::weak_ptr<ModelBudget>& charged,
                                           const std::function<DBusAnswer(ModelController&)>& forward) {
    ModelController* mc = nullptr;
    if (std::optional<DBusAnswer> answer = openSceneInput(call, dropWhileBlocked, &mc))
        return *answer;
    if (budgetOf(call, mc->sceneInput()) != charged.lock())
        return sceneCall(call, cost, dropWhileBlocked, forward);
    return forward(*mc);
}

void LRServerObject::queueScan(const QDBusMessage& call, SealedScanQueue::Scan scan) {
    const QString caller = call.service();
    scans_->async(processOf(caller), caller, std::move(scan));
    holdCaller(caller);
}

void LRServerObject::finishHere(std::function<void(const QString&)> finish, const QString& error) {
    QMetaObject::invokeMethod(
        this, [finish = std::move(finish), error] { finish(error); }, Qt::QueuedConnection);
}

void LRServerObject::busNameChanged(const QString& name, const QString&, const QString& newOwner) {
    // Unique names are never taken over: an empty new owner is the connection gone.
    if (newOwner.isEmpty() && name.startsWith(u':'))
        callerLeft(name);
}

void LRServerObject::callerLeft(const QString& caller) {
    // Every connection of the bus is announced: only the callers identified here are remembered.
    if (identities().find(caller)) {
        if (int(goneCallers_.size()) >= limits_.rememberedConnections)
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
    table_.used(Key(GuidOf(c)), ModelTable::Clock::now(), true);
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
    return withModel(c, [&](ModelController& mc) {
        mc.showWindow();
        // Seen by the user: the model never gives way.
        table_.shown(Key(GuidOf(c)));
    });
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
    QString error = budgetOf(c, owner->sceneInput())->process()->checkDescriptors(2);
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
    // The scan holds the descriptors open until the call is finished.
    auto scan = std::make_shared<SealedFacesScan>(faces.fileDescriptor(), faceCount,
                                                  vertices.fileDescriptor(), vertexCount, materials);
    queueScan(c, scan, [=, this](const QString& scanned) {
        finishHeldCall(c, connection_, [&] {
            return appendCheckedFaces(c, faces, faceCount, vertices, vertexCount, materials, cost, charged,
                                      scanned);
        });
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
    const std::shared_ptr<ProcessUsage> usage = budgetOf(c, owner->sceneInput())->process();
    if (QString error = usage->checkDescriptors(2); !error.isEmpty())
        return refuseOverLimit(c, error);
    return sealedSceneCall(c, cost, false, charged, [&](ModelController& mc) {
        // Each reader holds its descriptor open (the message's copy closes when the call ends), and
        // counts it as the process's while it does.
        auto reader = [&usage](const QDBusUnixFileDescriptor& fd) {
            return [fd, held = ProcessUsage::HoldDescriptor(usage)](size_t offset, size_t bytes, void* out) {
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
    const auto vertices = c.arguments()[3].value<QDBusUnixFileDescriptor>();
    if (!SealedMemfd::Check(vertices.fileDescriptor(), bytes, &error))
        return refuse(c, QStringLiteral("vertices: %1").arg(error));
    std::weak_ptr<ModelBudget> charged;
    if (auto answer = admitSealedCall(c, cost, kDropWhileBlocked, &owner, &charged))
        return *answer;
    const Vec3 color = (*v)[0];
    // The call holds its descriptor until it is finished.
    auto scan = std::make_shared<SealedLEMScan>(vertices.fileDescriptor(), bytes, triangleCount);
    queueScan(c, scan, [=, this](const QString& scanned) {
        finishHeldCall(c, connection_, [&] {
            if (!scanned.isEmpty())
                return refuse(c, scanned);
            return sealedSceneCall(c, cost, kDropWhileBlocked, charged, Forward([&](SceneInput& in) {
                                       in.appendLEMLight(color, int(triangleCount), scan->triangles());
                                   }));
        });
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

// model s -> summary s, findings a(sais). Answered once the model's textures are decoded, with a
// delayed reply: the caller's other calls go on meanwhile.
DBusAnswer LRServerObject::textureReport(const QDBusMessage& c) {
    const QString guid = GuidOf(c);
    std::optional<DBusAnswer> refusal;
    ModelController* mc = controllerOf(c, &refusal);
    if (refusal)
        return *refusal;
    if (!mc)
        return refuse(c, QStringLiteral("no model of this connection has this GUID"));
    if (reports_.waiting(guid))
        return refuse(c, QStringLiteral("a texture report of this model is being made; ask again once it is "
                                        "answered"));
    const uint64_t ticket = reports_.wait(guid, c);
    mc->textureReport([self = QPointer<LRServerObject>(this), guid, ticket](const TextureReport& report) {
        if (self)
            self->reports_.answer(guid, ticket, report, self->connection_);
    });
    return DBusAnswer::Delayed();
}
