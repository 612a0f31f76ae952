/*
 * Serves a D-Bus object whose members answer a viewer's calls by reading or writing the side
 * store, reading the model, or re-sending the model through the uploader. The constructor
 * registers every member handler in install() before exportAt() can make the object reachable.
 * Each handler is wrapped so that a member named in failOn answers with an error instead. The
 * camera_ field is shared state: it starts as a copy of the model's camera, is replaced by
 * cameraChanged notices and by each tick of the camera script, and is what requestCamera returns.
 */
#include "PluginClient.h"

#include <cmath>
#include <cstdio>

#include "service/LRSceneArchive.h"
#include "service/ServiceNames.h"

namespace {

// A successful answer: only the outputs are filled, and the other two members of the answer stay
// default.
DBusAnswer Ok(QVariantList outputs = {}) {
    return {std::move(outputs), {}, {}};
}

}  // namespace

// camera_ is a value copy of model.camera taken here, so later changes to the model's camera are
// not what requestCamera returns.
PluginClient::PluginClient(const QDBusConnection& connection, SideStore& store, PluginModel& model,
                           ModelUploader& uploader, QStringList failOn)
    : connection_(connection)
    , store_(store)
    , model_(model)
    , uploader_(uploader)
    , failOn_(std::move(failOn))
    , object_(ClientIntrospectionXml())
    , camera_(model.camera) {
    // Handlers go in during construction, so every member already has one when exportAt()
    // registers the object.
    install();
    connect(&cameraTimer_, &QTimer::timeout, this, [this] {
        // Once cameraSteps_ cameras have been sent the timer stops itself; with steps 0 or below
        // it stops on its first tick without sending anything.
        if (cameraStep_ >= cameraSteps_) {
            cameraTimer_.stop();
            return;
        }
        Vec3 lo, hi;
        // The bounds are taken again on every tick, so a model that changes between ticks moves
        // the circle's centre.
        model_.bounds(&lo, &hi);
        const Vec3 centre = (lo + hi) * 0.5f;
        // The radius is 0.8 of the bounding-box diagonal, at least 100: a box 300 by 400 by 0 has
        // diagonal 500 and gives radius 400.
        const float radius = std::max(100.0f, Length(hi - lo) * 0.8f);
        // Step k of n sits at angle 2πk/n, so n steps make one full turn: with 4 steps the camera
        // stands at 0, 90, 180 and 270 degrees. cameraStep_ is incremented after it has been read.
        const float angle = 2.0f * float(M_PI) * float(cameraStep_++) / float(cameraSteps_);
        // The eye moves on a horizontal circle around the centre, raised by 0.3 of the radius, and
        // keeps the current field of view.
        camera_ = LookAt(centre + Vec3{radius * std::cos(angle), radius * std::sin(angle), radius * 0.3f},
                         centre, camera_.fov);
        uploader_.sendCamera(camera_);
    });
}

// The path is kept even when registration fails. SingleNode makes the object answer only at this
// exact path, not below it.
bool PluginClient::exportAt(const QString& path) {
    path_ = path;
    return connection_.registerVirtualObject(path, &object_, QDBusConnection::SingleNode);
}

// Calling this again resets the step counter, so a running script starts its circle over from
// angle 0. The first camera goes out after intervalMs, not at once.
void PluginClient::startCameraScript(int steps, int intervalMs) {
    cameraStep_ = 0;
    cameraSteps_ = steps;
    cameraTimer_.start(intervalMs);
}

void PluginClient::install() {
    // Every member can be made to fail on request (tests of the viewer's guards).
    auto on = [this](const char* member, DBusDispatchObject::Handler handler) {
        // The member name is copied once, so the wrapper can compare it with failOn_ on each call.
        const QString name = QLatin1String(member);
        object_.handle(name, [this, name, handler](const QDBusMessage& call) {
            // The check happens at call time, so a listed member never reaches its handler.
            if (failOn_.contains(name))
                return DBusAnswer::Error(QStringLiteral("%1 failed, as asked").arg(name),
                                         QStringLiteral("org.lumaroam.Plugin.Error"));
            return handler(call);
        });
    };
    // getter and setter tie a member to one numeric store key; a getter answers the stored number,
    // or the fallback given here when nothing is stored.
    auto getter = [this, on](const char* member, const char* key, double fallback) {
        on(member, [this, key, fallback](const QDBusMessage&) { return Ok({store_.number(key, fallback)}); });
    };
    auto setter = [this, on](const char* member, const char* key) {
        on(member, [this, key](const QDBusMessage& c) {
            // Only the first argument is read, and it is converted to a double.
            store_.setNumber(key, c.arguments()[0].toDouble());
            return Ok();
        });
    };
    on("testPing", [](const QDBusMessage&) { return Ok(); });
    getter("brightness", "brightness", 0.0);
    getter("contrast", "contrast", 0.0);
    // Both values arrive in one call: the first argument is brightness and the second is contrast.
    on("setBrightnessContrast", [this](const QDBusMessage& c) {
        store_.setNumber("brightness", c.arguments()[0].toDouble());
        store_.setNumber("contrast", c.arguments()[1].toDouble());
        return Ok();
    });
    getter("gamma", "gamma", 1.0);
    setter("setGamma", "gamma");
    getter("eyeHeight", "eyeHeight", 70.0);
    setter("setEyeHeight", "eyeHeight");
    getter("meshSize", "meshSize", 2.0);
    setter("setMeshSize", "meshSize");
    on("getLightFactors", [this](const QDBusMessage& c) {
        auto stored = store_.lightFactors();
        // Without stored factors, the caller's own first argument is returned unchanged.
        return Ok({stored ? wire::Pack(*stored) : c.arguments()[0].toByteArray()});
    });
    on("setLightFactors", [this](const QDBusMessage& c) {
        QString error;
        auto factors = wire::UnpackLightFactors(c.arguments()[0].toByteArray(), &error);
        // Bytes that don't unpack are refused with the unpacker's message, and the store is left
        // untouched.
        if (!factors)
            return DBusAnswer::Error(error);
        store_.setLightFactors(*factors);
        return Ok();
    });
    on("getBackgroundType", [this](const QDBusMessage& c) {
        // A stored integer wins; otherwise the caller's argument is answered back.
        return Ok({store_.integer("backgroundType").value_or(c.arguments()[0].toInt())});
    });
    on("setBackgroundType", [this](const QDBusMessage& c) {
        store_.setInteger("backgroundType", c.arguments()[0].toInt());
        return Ok();
    });
    on("backgroundTexture",
       [this](const QDBusMessage&) { return Ok({store_.integer("backgroundTexture").value_or(0)}); });
    on("setBackgroundTexture", [this](const QDBusMessage& c) {
        store_.setInteger("backgroundTexture", c.arguments()[0].toInt());
        return Ok();
    });
    on("reload", [this](const QDBusMessage&) {
        // The model goes again before the answer: the viewer waits for it.
        if (uploader_.upload(model_, false) && uploader_.uploadRefusals() > 0)
            QMetaObject::invokeMethod(
                this, [this] { emit uploadIncomplete(); }, Qt::QueuedConnection);
        // uploadIncomplete is queued, so its listeners run only after this handler has returned.
        // It fires only when upload() returned true and some calls were still refused.
        return Ok();
    });
    // The reply is a true flag followed by the packed camera_, which may come from the script or
    // from cameraChanged rather than from the model.
    on("requestCamera", [this](const QDBusMessage&) { return Ok({true, wire::Pack(camera_)}); });
    on("requestBackgroundSettings", [this](const QDBusMessage&) {
        // The model's background is packed here, so date changes made by dateTimeChanged show up
        // in this answer.
        return Ok({true, wire::Pack(model_.background)});
    });
    on("cameraChanged", [this](const QDBusMessage& c) {
        QString error;
        auto camera = wire::UnpackCamera(c.arguments()[0].toByteArray(), &error);
        // A packet that doesn't unpack leaves camera_ as it was.
        if (!camera)
            return DBusAnswer::Error(error);
        camera_ = *camera;
        std::printf("camera changed: position %.1f %.1f %.1f\n", camera_.position.x, camera_.position.y,
                    camera_.position.z);
        // The flush makes the line appear at once even when stdout is a pipe.
        std::fflush(stdout);
        return Ok();
    });
    on("dateTimeChanged", [this](const QDBusMessage& c) {
        QString error;
        auto dt = wire::UnpackDateTime(c.arguments()[0].toByteArray(), &error);
        if (!dt)
            return DBusAnswer::Error(error);
        // Only the date and time fields change; location, time zone and north angle stay as they
        // were.
        auto& bg = model_.background;
        bg.year = dt->year;
        bg.month = dt->month;
        bg.day = dt->day;
        bg.hour = dt->hour;
        bg.minute = dt->minute;
        bg.second = dt->second;
        std::printf("date changed: %04d-%02d-%02d %02d:%02d\n", bg.year, bg.month, bg.day, bg.hour,
                    bg.minute);
        std::fflush(stdout);
        return Ok();
    });
    on("removeAttributeWithName", [this](const QDBusMessage& c) {
        store_.removeBuffer(c.arguments()[0].toString());
        return Ok();
    });
    on("presetOrder", [this](const QDBusMessage&) { return Ok({store_.presetOrder()}); });
    on("setPresetOrder", [this](const QDBusMessage& c) {
        store_.setPresetOrder(c.arguments()[0].toStringList());
        return Ok();
    });
    on("loadBufferWithName",
       [this](const QDBusMessage& c) { return Ok({store_.buffer(c.arguments()[0].toString())}); });
    on("saveBufferWithName", [this](const QDBusMessage& c) {
        // The arguments arrive data first and name second, the reverse of the order setBuffer
        // takes them.
        store_.setBuffer(c.arguments()[1].toString(), c.arguments()[0].toByteArray());
        return Ok();
    });
    on("sceneData",
       [this](const QDBusMessage&) { return Ok({EncodeSceneArchive(store_.scenes(model_.scenes))}); });
    on("quit", [this](const QDBusMessage&) {
        // Answer first, then leave.
        QMetaObject::invokeMethod(
            this, [this] { emit quitRequested(); }, Qt::QueuedConnection);
        // Because the emission is queued, this Ok reaches the caller before anything connected to
        // quitRequested runs.
        return Ok();
    });
}
