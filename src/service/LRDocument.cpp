/*
 * Sends every question and notice for one model to the plug-in as an asynchronous D-Bus call on
 * its client object, and turns each reply into a typed answer or a default. Each public operation
 * goes through call(), which checks the message size, sends, counts the call as pending and, when
 * the answer comes, checks its kind, size and signature against the client introspection table.
 * Loss of the plug-in can show up through the name watcher, the startup name query or a call error
 * that means it is gone. That loss clears connected_ once and emits disconnected(), and after it
 * call() answers at once with nothing.
 */
#include "service/LRDocument.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>

#include "base/Log.h"
#include "service/DBusMessageLimits.h"
#include "service/DBusMethodTable.h"
#include "service/LRSceneArchive.h"

namespace {

// Parsed once, on first use; call() uses it only to learn the output signature expected for each
// member.
const DBusMethodTable& ClientTable() {
    static const DBusMethodTable table(ClientIntrospectionXml());
    return table;
}

// Errors after which the plug-in cannot be reached any more: it did not answer in time, or its
// connection is gone.
bool MeansPluginGone(const QDBusError::ErrorType type) {
    // Any other error, such as a refused method, leaves the document connected.
    return type == QDBusError::NoReply || type == QDBusError::Timeout || type == QDBusError::TimedOut ||
           type == QDBusError::ServiceUnknown || type == QDBusError::Disconnected;
}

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
    // The plug-in may have gone between its handshake and this point: a question to the bus
    // daemon, not to the plug-in, answered from the event loop. A name that is gone never comes
    // back, so a late answer is still true.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    // The one argument is the plug-in's bus name; a well-formed answer is a single boolean.
    ask.setArguments({clientService_});
    auto* owned = new QDBusPendingCallWatcher(connection_.asyncCall(ask), this);
    connect(owned, &QDBusPendingCallWatcher::finished, this, [this, owned] {
        // deleteLater rather than delete, because the watcher is still emitting finished and its
        // reply is read on the next line.
        owned->deleteLater();
        const QDBusMessage reply = owned->reply();
        // Only a well-formed false disconnects; an error reply or any other signature leaves the
        // document as it is.
        if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("b") &&
            !reply.arguments()[0].toBool())
            connectionDidDie();
    });
}

// connected_ is false from the start, so call() never uses the unnamed connection, and watcher_
// stays null.
LRDocument::LRDocument(const QString& modelGUID)
    : connection_(QString()), modelGUID_(modelGUID), connected_(false) {}

LRDocument::~LRDocument() = default;

void LRDocument::connectionDidDie() {
    // The flag makes every later trigger (watcher, startup query, failing call) return here, so
    // disconnected() is emitted at most once.
    if (!connected_)
        return;
    connected_ = false;
    // Emptying the watch list stops further signals; the null check covers the constructor with no
    // plug-in.
    if (watcher_)
        watcher_->setWatchedServices({});
    emit disconnected();
}

void LRDocument::logFailure(const char* qualifiedName, const QString& error) const {
    // The error text is cut to 512 characters, so one log line stays bounded.
    Log("%s, caught exception: %s", qualifiedName, qPrintable(error.left(512)));
}

void LRDocument::call(const char* qualifiedName, const char* member, const QVariantList& arguments,
                      std::function<void(const Reply&)> done, QObject* context, int timeoutMs) {
    // A no-op stands in so every path below can call done without a null check; notices pass an
    // empty function.
    if (!done)
        done = [](const Reply&) {};
    if (!connected_) {
        // This path answers synchronously, before call() returns; every other path answers from
        // the event loop.
        done(std::nullopt);
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        clientService_, clientPath_, QLatin1String(kClientInterface), QLatin1String(member));
    message.setArguments(arguments);
    // Measured before sending: an oversized call is refused here, logged, and never reaches the
    // bus.
    if (const qint64 bytes = MessageBytes(message); bytes > kMaxMessageBytes) {
        logFailure(qualifiedName, QStringLiteral("the call would carry %1 bytes, more than the %2 a call may")
                                      .arg(bytes)
                                      .arg(kMaxMessageBytes));
        done(std::nullopt);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(
        connection_.asyncCall(message, timeoutMs < 0 ? timeoutMs_ : timeoutMs), this);
    // Raised at send time and lowered by the connection below, which is tied to the document, so
    // the count falls even if context is destroyed first.
    ++pendingCalls_;
    // The bookkeeping runs even when the caller's context has gone; the answer only while it lives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        --pendingCalls_;
        watcher->deleteLater();
    });
    // Tied to context, so when context is destroyed before the answer, done never runs.
    connect(watcher, &QDBusPendingCallWatcher::finished, context ? context : this,
            [this, watcher, qualifiedName, member, done = std::move(done)] {
                const QDBusMessage reply = watcher->reply();
                // Checked when the answer runs: a reply arriving after disconnection is dropped
                // without a log line.
                if (!connected_) {
                    done(std::nullopt);  // the plug-in went away while the call was out
                    return;
                }
                if (reply.type() != QDBusMessage::ReplyMessage) {
                    logFailure(qualifiedName, reply.errorName() + QLatin1String(": ") + reply.errorMessage());
                    // This call still answers its default; the ones after it find the plug-in gone.
                    const bool gone = MeansPluginGone(watcher->error().type());
                    // done may run code that destroys this document; the guard then skips
                    // connectionDidDie.
                    const QPointer<LRDocument> alive(this);
                    done(std::nullopt);
                    if (gone && alive)
                        connectionDidDie();
                    return;
                }
                // Answered already, and read by the bus thread, but not taken: the answer has the
                // limits of a call.
                if (const qint64 bytes = MessageBytes(reply); bytes > kMaxMessageBytes) {
                    logFailure(qualifiedName, QStringLiteral("the answer carries %1 bytes, more than the %2 "
                                                             "the viewer takes")
                                                  .arg(bytes)
                                                  .arg(kMaxMessageBytes));
                    done(std::nullopt);
                    return;
                }
                // A member missing from the table skips the signature check; a present one must
                // match exactly, so a reply of "s" where "d" is declared fails.
                const DBusMethodInfo* method =
                    ClientTable().find(QLatin1String(kClientInterface), QLatin1String(member));
                if (method && reply.signature() != method->outSignature) {
                    logFailure(qualifiedName, QStringLiteral("answer (%1) where (%2) was expected")
                                                  .arg(reply.signature(), method->outSignature));
                    done(std::nullopt);
                    return;
                }
                done(reply.arguments());
            });
}

void LRDocument::floatSetting(const char* qualifiedName, const char* member, float fallback,
                              Answer<float> done, QObject* context) {
    call(
        qualifiedName, member, {},
        [this, fallback, done = std::move(done)](const Reply& r) {
            // connected_ is read when the answer runs: after a timeout that disconnects, that call
            // still sees true and gets fallback, and later calls get 0.
            if (!connected_)
                done(0.0f);
            else
                done(r ? float(r->at(0).toDouble()) : fallback);
        },
        context);
}

// The reply is ignored: done runs whether the ping succeeds, fails or the document is
// disconnected, so it only marks that the attempt finished.
void LRDocument::checkClient(std::function<void()> done, QObject* context) {
    call(
        "LRDocument::checkClient", "testPing", {},
        [done = std::move(done)](const Reply&) {
            if (done)
                done();
        },
        context);
}

void LRDocument::brightness(Answer<float> done, QObject* context) {
    floatSetting("LRDocument::brightness", "brightness", 0.0f, std::move(done), context);
}

void LRDocument::contrast(Answer<float> done, QObject* context) {
    floatSetting("LRDocument::contrast", "contrast", 0.0f, std::move(done), context);
}

void LRDocument::gamma(Answer<float> done, QObject* context) {
    floatSetting("LRDocument::gamma", "gamma", 1.0f, std::move(done), context);
}

void LRDocument::eyeHeight(Answer<float> done, QObject* context) {
    floatSetting("LRDocument::eyeHeight", "eyeHeight", 70.0f, std::move(done), context);
}

void LRDocument::meshSize(Answer<float> done, QObject* context) {
    floatSetting("LRDocument::meshSize", "meshSize", 2.0f, std::move(done), context);
}

void LRDocument::backgroundType(Answer<int> done, QObject* context) {
    call(
        "LRDocument::backgroundType", "getBackgroundType", {2},
        [done = std::move(done)](const Reply& r) { done(r ? r->at(0).toInt() : 2); }, context);
}

void LRDocument::backgroundTexture(Answer<int> done, QObject* context) {
    call(
        "LRDocument::backgroundTexture", "backgroundTexture", {},
        [done = std::move(done)](const Reply& r) { done(r ? r->at(0).toInt() : 0); }, context);
}

void LRDocument::getLightFactors(const wire::LightFactors& current, Answer<wire::LightFactors> done,
                                 QObject* context) {
    call(
        "LRDocument::getLightFactors", "getLightFactors", {wire::Pack(current)},
        [this, current, done = std::move(done)](const Reply& r) {
            if (!r) {
                // A failed call hands back the caller's own current factors unchanged.
                done(current);
                return;
            }
            QString error;
            // An answer that does not unpack is logged and also falls back to current.
            if (auto answer = wire::UnpackLightFactors(r->at(0).toByteArray(), &error)) {
                done(*answer);
                return;
            }
            logFailure("LRDocument::getLightFactors", error);
            done(current);
        },
        context);
}

namespace {

// A record that the plug-in fills: the answer is taken only when the plug-in says it answered and
// the record passes its checks.
template <class Record, class Unpack>
std::optional<Record> AnsweredRecord(const std::optional<QVariantList>& reply, Unpack unpack,
                                     const std::function<void(const QString&)>& logFailure) {
    // The first argument is the plug-in's answered flag and the second the packed record; a false
    // flag gives nothing without a log line, and an unpack failure gives nothing with one.
    if (!reply || !reply->at(0).toBool())
        return std::nullopt;
    QString error;
    auto answer = unpack(reply->at(1).toByteArray(), &error);
    if (!answer)
        logFailure(error);
    return answer;
}

}  // namespace

void LRDocument::requestCamera(const wire::Camera& current, Answer<std::optional<wire::Camera>> done,
                               QObject* context) {
    // current is sent for the plug-in to fill; on any failure the caller gets nothing rather than
    // current, unlike getLightFactors.
    call(
        "LRDocument::requestCamera", "requestCamera", {wire::Pack(current)},
        [this, done = std::move(done)](const Reply& r) {
            done(AnsweredRecord<wire::Camera>(r, wire::UnpackCamera, [this](const QString& e) {
                logFailure("LRDocument::requestCamera", e);
            }));
        },
        context);
}

void LRDocument::requestBackgroundSettings(const wire::BackgroundSettings& current,
                                           Answer<std::optional<wire::BackgroundSettings>> done,
                                           QObject* context) {
    call(
        "LRDocument::requestBackgroundSettings", "requestBackgroundSettings", {wire::Pack(current)},
        [this, done = std::move(done)](const Reply& r) {
            done(AnsweredRecord<wire::BackgroundSettings>(
                r, wire::UnpackBackgroundSettings,
                [this](const QString& e) { logFailure("LRDocument::requestBackgroundSettings", e); }));
        },
        context);
}

void LRDocument::presetOrder(Answer<std::optional<QStringList>> done, QObject* context) {
    call(
        "LRDocument::presetOrder", "presetOrder", {},
        [done = std::move(done)](const Reply& r) {
            // A successful reply gives a list even when it is empty; only a failed call gives
            // nothing.
            done(r ? std::optional<QStringList>(r->at(0).toStringList()) : std::nullopt);
        },
        context);
}

void LRDocument::loadBufferWithName(const QString& name, Answer<std::optional<QByteArray>> done,
                                    QObject* context) {
    call(
        "LRDocument::loadBufferWithName", "loadBufferWithName", {name},
        [name, done = std::move(done)](const Reply& r) {
            // A failed call becomes an empty buffer, so it ends in the same nothing as a missing
            // buffer below.
            const QByteArray buffer = r ? r->at(0).toByteArray() : QByteArray();
            // A loaded buffer over kMaxBufferBytes is logged, with its name cut to 80 characters,
            // and dropped.
            if (buffer.size() > kMaxBufferBytes) {
                Log("Buffer %s of %lld bytes is over the cap of %lld bytes; skipped",
                    qPrintable(name.left(80)), static_cast<long long>(buffer.size()),
                    static_cast<long long>(kMaxBufferBytes));
                done(std::nullopt);
                return;
            }
            done(buffer.isEmpty() ? std::nullopt : std::optional<QByteArray>(buffer));
        },
        context);
}

void LRDocument::scenes(Answer<std::optional<std::vector<LRScene>>> done, QObject* context) {
    call(
        "LRDocument::scenes", "sceneData", {},
        [this, done = std::move(done)](const Reply& r) {
            if (!r) {
                done(std::nullopt);
                return;
            }
            QString error;
            // A decoding failure is logged; done still runs, with nothing.
            auto scenes = DecodeSceneArchive(r->at(0).toByteArray(), &error);
            if (!scenes)
                logFailure("LRDocument::scenes", error);
            done(std::move(scenes));
        },
        context);
}

void LRDocument::reload(std::function<void()> done, QObject* context) {
    // Sent with kReloadTimeoutMs instead of the usual timeout; done runs however the call ends.
    call(
        "LRDocument::reload", "reload", {},
        [done = std::move(done)](const Reply&) {
            if (done)
                done();
        },
        context, kReloadTimeoutMs);
}

void LRDocument::fetchSettings(const PluginSettings& defaults, Answer<PluginSettings> done,
                               QObject* context) {
    // All questions go out at once, so a plug-in that does not answer costs one timeout, not eight.
    struct Round {
        PluginSettings settings;
        // Must equal the number of questions sent below (five floats, the light factors, two
        // integers); a larger count never finishes, and a smaller one answers before every field
        // is filled.
        int outstanding = 8;
        Answer<PluginSettings> done;
    };
    auto round = std::make_shared<Round>(Round{defaults, 8, std::move(done)});
    auto finishOne = [round] {
        // done runs once, from the last answer to arrive; when disconnected every question answers
        // synchronously, so done runs before fetchSettings returns, and if context is destroyed
        // first it never runs.
        if (--round->outstanding == 0)
            round->done(round->settings);
    };
    // Builds a callback that writes one float member of the shared settings through a pointer to
    // member.
    auto intoFloat = [round, finishOne](float PluginSettings::*field) {
        return [round, finishOne, field](float v) {
            round->settings.*field = v;
            finishOne();
        };
    };
    // Float fields take each question's own fallback, or 0 once disconnected, rather than the
    // value in defaults; only lightFactors falls back to defaults, and the two integers fall back
    // to 2 and 0.
    brightness(intoFloat(&PluginSettings::brightness), context);
    contrast(intoFloat(&PluginSettings::contrast), context);
    gamma(intoFloat(&PluginSettings::gamma), context);
    eyeHeight(intoFloat(&PluginSettings::eyeHeight), context);
    meshSize(intoFloat(&PluginSettings::meshSize), context);
    getLightFactors(
        defaults.lightFactors,
        [round, finishOne](wire::LightFactors f) {
            round->settings.lightFactors = f;
            finishOne();
        },
        context);
    backgroundType(
        [round, finishOne](int t) {
            round->settings.backgroundType = t;
            finishOne();
        },
        context);
    backgroundTexture(
        [round, finishOne](int t) {
            round->settings.backgroundTexture = t;
            finishOne();
        },
        context);
}

void LRDocument::setBrightnessContrast(float brightness, float contrast) {
    // Notices pass no callback and no context, so call() answers into a no-op on this document;
    // failures are still logged, and a timeout still disconnects.
    call("LRDocument::setBrightnessContrast", "setBrightnessContrast", {double(brightness), double(contrast)},
         {}, nullptr);
}

void LRDocument::setGamma(float gamma) {
    call("LRDocument::setGamma", "setGamma", {double(gamma)}, {}, nullptr);
}

void LRDocument::setEyeHeight(float eyeHeight) {
    call("LRDocument::setEyeHeight", "setEyeHeight", {double(eyeHeight)}, {}, nullptr);
}

void LRDocument::setLightFactors(const wire::LightFactors& factors) {
    call("LRDocument::setLightFactors", "setLightFactors", {wire::Pack(factors)}, {}, nullptr);
}

void LRDocument::setBackgroundType(int type) {
    call("LRDocument::setBackgroundType", "setBackgroundType", {type}, {}, nullptr);
}

void LRDocument::setBackgroundTexture(int index) {
    call("LRDocument::setBackgroundTexture", "setBackgroundTexture", {index}, {}, nullptr);
}

void LRDocument::cameraChanged(const wire::Camera& camera) {
    call("LRDocument::cameraChanged", "cameraChanged", {wire::Pack(camera)}, {}, nullptr);
}

void LRDocument::dateTimeChanged(const wire::DateTime& dateTime) {
    call("LRDocument::dateTimeChanged", "dateTimeChanged", {wire::Pack(dateTime)}, {}, nullptr);
}

void LRDocument::removeAttributeWithName(const QString& name) {
    call("LRDocument::removeAttributeWithName", "removeAttributeWithName", {name}, {}, nullptr);
}

void LRDocument::setPresetOrder(const QStringList& order) {
    call("LRDocument::setPresetOrder", "setPresetOrder", {order}, {}, nullptr);
}

void LRDocument::saveBufferWithName(const QByteArray& buffer, const QString& name) {
    // This cap applies to the buffer alone, before call() checks the size of the whole message.
    if (buffer.size() > kMaxBufferBytes) {
        Log("Buffer %s of %lld bytes is over the cap of %lld bytes; not stored", qPrintable(name.left(80)),
            static_cast<long long>(buffer.size()), static_cast<long long>(kMaxBufferBytes));
        return;
    }
    call("LRDocument::saveBufferWithName", "saveBufferWithName", {buffer, name}, {}, nullptr);
}

void LRDocument::setMeshSize(float meshSize) {
    call("LRDocument::setMeshSize", "setMeshSize", {double(meshSize)}, {}, nullptr);
}

void LRDocument::quit() {
    // If the plug-in exits before replying, the error is logged and, when it means the plug-in is
    // gone, disconnects the document.
    call("LRDocument::quit", "quit", {}, {}, nullptr);
}
