#include "service/LRDocument.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>

#include <functional>

#include "base/Log.h"
#include "service/DBusMethodTable.h"
#include "service/LRSceneArchive.h"
#include "service/ServiceNames.h"

namespace {

const DBusMethodTable& ClientTable() {
    static const DBusMethodTable table(ClientIntrospectionXml());
    return table;
}

// The plug-in re-sends the whole model before it answers a reload.
constexpr int kReloadTimeoutMs = 10 * 60 * 1000;

}  // namespace

LRDocument::LRDocument(const QDBusConnection& connection, const QString& clientService,
                       const QString& clientPath, const QString& modelGUID, QObject* parent)
    : QObject(parent)
    , connection_(connection)
    , clientService_(clientService)
    , clientPath_(clientPath)
    , modelGUID_(modelGUID) {
    watcher_ = new QDBusServiceWatcher(clientService_, connection_,
                                       QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { connectionDidDie(); });
    // The plug-in may have gone between its handshake and this point.
    if (auto* bus = connection_.interface(); bus && !bus->isServiceRegistered(clientService_).value())
        connectionDidDie();
}

LRDocument::~LRDocument() = default;

void LRDocument::connectionDidDie() {
    if (!connected_)
        return;
    connected_ = false;
    watcher_->setWatchedServices({});
    emit disconnected();
}

void LRDocument::logFailure(const char* qualifiedName, const QString& error) const {
    Log("%s, caught exception: %s", qualifiedName, qPrintable(error));
}

std::optional<QVariantList> LRDocument::call(const char* qualifiedName, const char* member,
                                             const QVariantList& arguments, int timeoutMs) {
    if (!connected_)
        return std::nullopt;
    // The wait serves other calls; one of them may drop the owner's reference to this document.
    const std::shared_ptr<LRDocument> keepAlive = weak_from_this().lock();
    QDBusMessage message = QDBusMessage::createMethodCall(
        clientService_, clientPath_, QLatin1String(kClientInterface), QLatin1String(member));
    message.setArguments(arguments);
    const QDBusMessage reply = CallAndWait(connection_, message, timeoutMs < 0 ? timeoutMs_ : timeoutMs);
    if (!connected_)
        return std::nullopt;  // the plug-in went away while we waited
    if (reply.type() != QDBusMessage::ReplyMessage) {
        logFailure(qualifiedName, reply.errorName() + QLatin1String(": ") + reply.errorMessage());
        return std::nullopt;
    }
    const DBusMethodInfo* method = ClientTable().find(QLatin1String(kClientInterface), QLatin1String(member));
    if (method && reply.signature() != method->outSignature) {
        logFailure(qualifiedName, QStringLiteral("answer (%1) where (%2) was expected")
                                      .arg(reply.signature(), method->outSignature));
        return std::nullopt;
    }
    return reply.arguments();
}

float LRDocument::floatSetting(const char* qualifiedName, const char* member, float fallback) {
    if (!connected_)
        return 0.0f;
    auto r = call(qualifiedName, member, {});
    return r ? float(r->at(0).toDouble()) : fallback;
}

void LRDocument::checkClient() {
    call("LRDocument::checkClient", "testPing", {});
}

float LRDocument::brightness() {
    return floatSetting("LRDocument::brightness", "brightness", 0.0f);
}

float LRDocument::contrast() {
    return floatSetting("LRDocument::contrast", "contrast", 0.0f);
}

void LRDocument::setBrightnessContrast(float brightness, float contrast) {
    call("LRDocument::setBrightnessContrast", "setBrightnessContrast",
         {double(brightness), double(contrast)});
}

float LRDocument::gamma() {
    return floatSetting("LRDocument::gamma", "gamma", 1.0f);
}

void LRDocument::setGamma(float gamma) {
    call("LRDocument::setGamma", "setGamma", {double(gamma)});
}

float LRDocument::eyeHeight() {
    return floatSetting("LRDocument::eyeHeight", "eyeHeight", 70.0f);
}

void LRDocument::setEyeHeight(float eyeHeight) {
    call("LRDocument::setEyeHeight", "setEyeHeight", {double(eyeHeight)});
}

void LRDocument::getLightFactors(wire::LightFactors* factors) {
    auto r = call("LRDocument::getLightFactors", "getLightFactors", {wire::Pack(*factors)});
    if (!r)
        return;
    QString error;
    if (auto answer = wire::UnpackLightFactors(r->at(0).toByteArray(), &error))
        *factors = *answer;
    else
        logFailure("LRDocument::getLightFactors", error);
}

void LRDocument::setLightFactors(const wire::LightFactors& factors) {
    call("LRDocument::setLightFactors", "setLightFactors", {wire::Pack(factors)});
}

int LRDocument::backgroundType() {
    auto r = call("LRDocument::backgroundType", "getBackgroundType", {2});
    return r ? r->at(0).toInt() : 2;
}

void LRDocument::setBackgroundType(int type) {
    call("LRDocument::setBackgroundType", "setBackgroundType", {type});
}

int LRDocument::backgroundTexture() {
    auto r = call("LRDocument::backgroundTexture", "backgroundTexture", {});
    return r ? r->at(0).toInt() : 0;
}

void LRDocument::setBackgroundTexture(int index) {
    call("LRDocument::setBackgroundTexture", "setBackgroundTexture", {index});
}

void LRDocument::reload() {
    call("LRDocument::reload", "reload", {}, kReloadTimeoutMs);
}

namespace {

// A record that the plug-in fills: the answer is taken only when the plug-in says it answered and
// the record passes its checks.
template <class Record, class Unpack>
bool RequestRecord(const std::optional<QVariantList>& reply, Record* record, Unpack unpack,
                   const std::function<void(const QString&)>& logFailure) {
    if (!reply || !reply->at(0).toBool())
        return false;
    QString error;
    auto answer = unpack(reply->at(1).toByteArray(), &error);
    if (!answer) {
        logFailure(error);
        return false;
    }
    *record = *answer;
    return true;
}

}  // namespace

bool LRDocument::requestCamera(wire::Camera* camera) {
    return RequestRecord(call("LRDocument::requestCamera", "requestCamera", {wire::Pack(*camera)}), camera,
                         wire::UnpackCamera,
                         [this](const QString& e) { logFailure("LRDocument::requestCamera", e); });
}

bool LRDocument::requestBackgroundSettings(wire::BackgroundSettings* settings) {
    return RequestRecord(
        call("LRDocument::requestBackgroundSettings", "requestBackgroundSettings", {wire::Pack(*settings)}),
        settings, wire::UnpackBackgroundSettings,
        [this](const QString& e) { logFailure("LRDocument::requestBackgroundSettings", e); });
}

void LRDocument::cameraChanged(const wire::Camera& camera) {
    call("LRDocument::cameraChanged", "cameraChanged", {wire::Pack(camera)});
}

void LRDocument::dateTimeChanged(const wire::DateTime& dateTime) {
    call("LRDocument::dateTimeChanged", "dateTimeChanged", {wire::Pack(dateTime)});
}

void LRDocument::removeAttributeWithName(const QString& name) {
    call("LRDocument::removeAttributeWithName", "removeAttributeWithName", {name});
}

std::optional<QStringList> LRDocument::presetOrder() {
    auto r = call("LRDocument::presetOrder", "presetOrder", {});
    if (!r)
        return std::nullopt;
    return r->at(0).toStringList();
}

void LRDocument::setPresetOrder(const QStringList& order) {
    call("LRDocument::setPresetOrder", "setPresetOrder", {order});
}

std::optional<QByteArray> LRDocument::loadBufferWithName(const QString& name) {
    auto r = call("LRDocument::loadBufferWithName", "loadBufferWithName", {name});
    if (!r)
        return std::nullopt;
    QByteArray buffer = r->at(0).toByteArray();
    if (buffer.isEmpty())
        return std::nullopt;
    return buffer;
}

void LRDocument::saveBufferWithName(const QByteArray& buffer, const QString& name) {
    call("LRDocument::saveBufferWithName", "saveBufferWithName", {buffer, name});
}

std::optional<std::vector<LRScene>> LRDocument::scenes() {
    auto r = call("LRDocument::scenes", "sceneData", {});
    if (!r)
        return std::nullopt;
    QString error;
    auto scenes = DecodeSceneArchive(r->at(0).toByteArray(), &error);
    if (!scenes)
        logFailure("LRDocument::scenes", error);
    return scenes;
}

float LRDocument::meshSize() {
    return floatSetting("LRDocument::meshSize", "meshSize", 2.0f);
}

void LRDocument::setMeshSize(float meshSize) {
    call("LRDocument::setMeshSize", "setMeshSize", {double(meshSize)});
}

void LRDocument::quit() {
    call("LRDocument::quit", "quit", {});
}
