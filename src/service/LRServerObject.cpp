#include "base/Check.h"
#include "service/LRServerObject.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>

#include <cstring>
#include <memory>

#include "base/Log.h"
#include "service/LRDocument.h"
#include "service/SceneInput.h"
#include "service/SceneInputCheck.h"
#include "service/SealedArrayCalls.h"
#include "service/ServiceNames.h"
#include "service/WireRecords.h"

namespace {

constexpr int kTexturePathSize = 1024;

DBusAnswer Refuse(const QDBusMessage& call, const QString& reason) {
    const QString model = call.arguments().value(0).toString();
    Log("Refused %s for model %s: %s", qPrintable(call.member()), qPrintable(model), qPrintable(reason));
    return DBusAnswer::Error(reason);
}

DBusAnswer Done(QVariantList outputs = {}) {
    return {std::move(outputs), {}, {}};
}

// Gives a closed controller Qt's deferred deletion.
class ControllerHolder : public QObject {
public:
    explicit ControllerHolder(std::unique_ptr<ModelController> controller)
        : controller_(std::move(controller)) {}

private:
    std::unique_ptr<ModelController> controller_;
};

}  // namespace

LRServerObject::LRServerObject(QObject* parent)
    : DBusDispatchObject(ServerIntrospectionXml(), parent)
    , connection_(QString())
    , documentTimeoutMs_(kDefaultCallTimeoutMs) {
    installHandlers();
    LR_CHECK(unhandledMembers().isEmpty(), "every operation of the protocol has a handler");
}

LRServerObject::~LRServerObject() {
    unpublish();
    controllers_.clear();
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
    published_ = true;
    return true;
}

void LRServerObject::unpublish() {
    if (!published_)
        return;
    published_ = false;
    connection_.unregisterObject(QLatin1String(kServerObjectPath));
    connection_.interface()->unregisterService(serviceName_);
}

void LRServerObject::closeDocument(const LRDocument* document) {
    if (document)
        closeDocument(document->modelGUID());
}

void LRServerObject::closeDocument(const QString& modelGUID) {
    if (auto it = controllers_.find(modelGUID); it != controllers_.end()) {
        // Deleted once control is back in the event loop that runs now, not inside a nested wait
        // that the controller may still be in.
        auto* holder = new ControllerHolder(std::move(it->second));
        controllers_.erase(it);
        holder->deleteLater();
    }
    documents_.erase(modelGUID);
}

ModelController* LRServerObject::controllerForModel(const QString& modelGUID) const {
    auto it = controllers_.find(modelGUID);
    return it == controllers_.end() ? nullptr : it->second.get();
}

std::shared_ptr<LRDocument> LRServerObject::documentForModel(const QString& modelGUID) const {
    auto it = documents_.find(modelGUID);
    return it == documents_.end() ? nullptr : it->second;
}

DBusAnswer LRServerObject::handshake(const QDBusMessage& call) {
    const QVariantList args = call.arguments();
    const QString guid = args[0].toString();
    const QString clientPath = args[1].value<QDBusObjectPath>().path();
    const unsigned version = args[2].toUInt();
    if (version < kProtocolVersion)
        return Done({4});
    if (version > kProtocolVersion)
        return Done({5});

    std::shared_ptr<LRDocument> document = documentForModel(guid);
    if (document) {
        Log("Error: There's already a document for that model.");
    } else {
        document = std::make_shared<LRDocument>(connection_, call.service(), clientPath, guid);
        document->setCallTimeout(documentTimeoutMs_);
        documents_[guid] = document;
    }
    if (controllerForModel(guid)) {
        Log("Error: There's already a window controller for that model.");
    } else if (factory_) {
        // Creating the controller reads the model's settings back from the plug-in (nested calls).
        std::unique_ptr<ModelController> controller = factory_(document);
        // The document may have been closed while those calls were served.
        if (controller && documents_.count(guid))
            controllers_[guid] = std::move(controller);
    } else {
        Log("Error: no window controller can be created for model %s.", qPrintable(guid));
    }
    return Done({1});
}

void LRServerObject::installHandlers() {
    handle(QStringLiteral("modelInitRendererForClientVersion"),
           [this](const QDBusMessage& c) { return handshake(c); });

    // The controller of the call's model, or null (the call then has no effect).
    auto controllerOf = [this](const QDBusMessage& c) {
        return controllerForModel(c.arguments().value(0).toString());
    };
    // A scene-input call on a model whose scene is built would reallocate what the workers read.
    auto builtRefusal = [](const QDBusMessage& c, ModelController* mc) -> std::optional<DBusAnswer> {
        if (!mc->sceneInput()->isSceneBuilt())
            return std::nullopt;
        return Refuse(c, QStringLiteral("the model's scene is already built"));
    };

    handle(QStringLiteral("prepareRenderingWithModel"), [=](const QDBusMessage& c) {
        ModelController* mc = controllerOf(c);
        if (!mc || mc->blockSUInput())
            return Done();
        if (auto refusal = builtRefusal(c, mc))
            return *refusal;
        mc->prepareRendering();
        return Done();
    });
    handle(QStringLiteral("modelShowMessage"), [=](const QDBusMessage& c) {
        if (ModelController* mc = controllerOf(c))
            mc->showMessage(c.arguments()[1].toString());
        return Done();
    });
    handle(QStringLiteral("modelSetProgress"), [=](const QDBusMessage& c) {
        const double progress = c.arguments()[1].toDouble();
        if (!std::isfinite(progress))
            return Refuse(c, QStringLiteral("progress is not finite"));
        if (ModelController* mc = controllerOf(c))
            mc->setProgress(progress);
        return Done();
    });
    handle(QStringLiteral("showWindowForModel"), [=](const QDBusMessage& c) {
        if (ModelController* mc = controllerOf(c))
            mc->showWindow();
        return Done();
    });

    auto appendMaterial = [=](const QDBusMessage& c, bool withTexture) {
        const QVariantList args = c.arguments();
        QString error;
        auto info = wire::UnpackMaterialInfo(args[1].toByteArray(), &error);
        if (!info)
            return Refuse(c, error);
        ModelController* mc = controllerOf(c);
        if (!mc)
            return Done({-1});
        if (auto refusal = builtRefusal(c, mc))
            return *refusal;
        char path[kTexturePathSize] = {};
        if (withTexture) {
            const QByteArray utf8 = args[2].toString().toUtf8();
            std::memcpy(path, utf8.constData(), std::min<size_t>(utf8.size(), kTexturePathSize - 1));
        }
        return Done({mc->sceneInput()->appendMaterial(*info, withTexture, path)});
    };
    handle(QStringLiteral("modelAppendMaterial"),
           [=](const QDBusMessage& c) { return appendMaterial(c, false); });
    handle(QStringLiteral("modelAppendMaterialTexturePath"),
           [=](const QDBusMessage& c) { return appendMaterial(c, true); });

    handle(QStringLiteral("modelAppendFacesFaceCountVerticesVertexCount"), [=](const QDBusMessage& c) {
        ModelController* mc = controllerOf(c);
        if (!mc)
            return Done();
        if (auto refusal = builtRefusal(c, mc))
            return *refusal;
        const QVariantList args = c.arguments();
        const QByteArray faces = args[1].toByteArray();
        const uint32_t faceCount = args[2].toUInt();
        const QByteArray vertices = args[3].toByteArray();
        const uint32_t vertexCount = args[4].toUInt();
        SceneInput* input = mc->sceneInput();
        const QString error = CheckFacesCall(faces, faceCount, vertices, vertexCount, input->materialCount());
        if (!error.isEmpty())
            return Refuse(c, error);
        // The bytes of a D-Bus array carry no alignment promise: copy into typed storage.
        auto v = std::make_unique_for_overwrite<wire::ModelVertex[]>(vertexCount);
        auto f = std::make_unique_for_overwrite<wire::ModelFace[]>(faceCount);
        if (vertexCount)
            std::memcpy(v.get(), vertices.constData(), size_t(vertices.size()));
        if (faceCount)
            std::memcpy(f.get(), faces.constData(), size_t(faces.size()));
        input->appendFaces(int(vertexCount), v.get(), int(faceCount), f.get());
        return Done();
    });
    handle(QStringLiteral("modelSetModelName"), [=](const QDBusMessage& c) {
        ModelController* mc = controllerOf(c);
        if (!mc)
            return Done();
        const QString name = c.arguments()[1].toString();
        const QString safe = SanitizeModelName(name);
        if (safe != name)
            Log("Model name \"%s\" used as \"%s\"", qPrintable(name), qPrintable(safe));
        mc->setModelName(safe);
        return Done();
    });
    handle(QStringLiteral("modelSetBackgroundSettings"), [=](const QDBusMessage& c) {
        QString error;
        auto settings = wire::UnpackBackgroundSettings(c.arguments()[1].toByteArray(), &error);
        if (!settings)
            return Refuse(c, error);
        ModelController* mc = controllerOf(c);
        if (!mc || mc->blockSUInput())
            return Done();
        if (!mc->isCameraLinked() && !mc->isFirstDoRendering())
            return Done();
        mc->sceneInput()->setBackgroundSettings(*settings);
        mc->updateDateTime();
        return Done();
    });
    handle(QStringLiteral("modelDoRenderingWithPositionDirectionUpFovTarget"), [=](const QDBusMessage& c) {
        const QVariantList args = c.arguments();
        QString error;
        wire::Camera camera;
        auto position = wire::UnpackVec3(args[1].toByteArray(), "position", &error);
        auto direction =
            position ? wire::UnpackVec3(args[2].toByteArray(), "direction", &error) : std::nullopt;
        auto up = direction ? wire::UnpackVec3(args[3].toByteArray(), "up", &error) : std::nullopt;
        auto target = up ? wire::UnpackVec3(args[5].toByteArray(), "target", &error) : std::nullopt;
        if (!target)
            return Refuse(c, error);
        camera.position = *position;
        camera.direction = *direction;
        camera.up = *up;
        camera.fov = float(args[4].toDouble());
        camera.target = *target;
        if (!wire::IsUsableCamera(camera))
            return Refuse(c, QStringLiteral("camera has a zero or non-finite vector or field of view"));
        ModelController* mc = controllerOf(c);
        if (!mc || mc->blockSUInput())
            return Done();
        if (!mc->isCameraLinked() && !mc->isFirstDoRendering())
            return Done();
        mc->setIsFirstDoRendering(false);
        if (mc->shouldSkipNextFrame()) {
            mc->setShouldSkipNextFrame(false);  // the echo of our own camera or date change
            return Done();
        }
        mc->sceneInput()->render(camera);
        return Done();
    });

    // Scene-input operations that wait while a capture runs and need no records beyond Vec3s.
    auto sceneCall = [=](const QDBusMessage& c, const std::function<void(SceneInput*)>& forward) {
        ModelController* mc = controllerOf(c);
        if (!mc || mc->blockSUInput())
            return Done();
        if (auto refusal = builtRefusal(c, mc))
            return *refusal;
        forward(mc->sceneInput());
        return Done();
    };
    auto vec3s = [](const QDBusMessage& c, std::initializer_list<std::pair<int, const char*>> which,
                    std::vector<Vec3>* out, QString* error) {
        for (auto [index, name] : which) {
            auto v = wire::UnpackVec3(c.arguments()[index].toByteArray(), name, error);
            if (!v)
                return false;
            out->push_back(*v);
        }
        return true;
    };

    handle(QStringLiteral("startBillboardWithModel"),
           [=](const QDBusMessage& c) { return sceneCall(c, [](SceneInput* in) { in->startBillboard(); }); });
    handle(QStringLiteral("modelEndBillboardOriginDirection"), [=](const QDBusMessage& c) {
        std::vector<Vec3> v;
        QString error;
        if (!vec3s(c, {{1, "origin"}, {2, "direction"}}, &v, &error))
            return Refuse(c, error);
        return sceneCall(c, [&](SceneInput* in) { in->endBillboard(v[0], v[1]); });
    });
    handle(QStringLiteral("modelAppendOmniLightWithColorPosition"), [=](const QDBusMessage& c) {
        std::vector<Vec3> v;
        QString error;
        if (!vec3s(c, {{1, "color"}, {2, "position"}}, &v, &error))
            return Refuse(c, error);
        return sceneCall(c, [&](SceneInput* in) { in->appendOmniLight(v[0], v[1]); });
    });
    handle(QStringLiteral("modelAppendSpotLightWithColorPositionDirectionInnerConeAngleOuterConeAngle"),
           [=](const QDBusMessage& c) {
               std::vector<Vec3> v;
               QString error;
               if (!vec3s(c, {{1, "color"}, {2, "position"}, {3, "direction"}}, &v, &error))
                   return Refuse(c, error);
               const float inner = float(c.arguments()[4].toDouble());
               const float outer = float(c.arguments()[5].toDouble());
               if (!std::isfinite(inner) || !std::isfinite(outer))
                   return Refuse(c, QStringLiteral("cone angle is not finite"));
               return sceneCall(c,
                                [&](SceneInput* in) { in->appendSpotLight(v[0], v[1], v[2], inner, outer); });
           });
    handle(QStringLiteral("modelAppendLEMLightWithColorTriangleCountVerticesVertexCount"),
           [=](const QDBusMessage& c) {
               std::vector<Vec3> v;
               QString error;
               if (!vec3s(c, {{1, "color"}}, &v, &error))
                   return Refuse(c, error);
               const uint32_t triangleCount = c.arguments()[2].toUInt();
               const QByteArray bytes = c.arguments()[3].toByteArray();
               error = CheckLEMCall(bytes, triangleCount);
               if (!error.isEmpty())
                   return Refuse(c, error);
               return sceneCall(c, [&](SceneInput* in) {
                   std::vector<float> points(size_t(triangleCount) * 9);
                   if (triangleCount)
                       std::memcpy(points.data(), bytes.constData(), bytes.size());
                   in->appendLEMLight(v[0], int(triangleCount), points.data());
               });
           });
    handle(QStringLiteral("startMeshWithModel"),
           [=](const QDBusMessage& c) { return sceneCall(c, [](SceneInput* in) { in->startMesh(); }); });
    handle(QStringLiteral("endMeshWithModel"),
           [=](const QDBusMessage& c) { return sceneCall(c, [](SceneInput* in) { in->endMesh(); }); });
    InstallSealedArrayCalls(*this);
}
