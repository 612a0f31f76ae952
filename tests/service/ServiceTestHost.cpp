#include "ServiceTestHost.h"

#include <QDBusObjectPath>
#include <QEventLoop>
#include <QTimer>
#include <QThread>

#include <cstring>

#include "service/DBusCallWait.h"
#include "service/ServiceNames.h"

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "test_service";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

int RecordingSceneInput::appendMaterial(const wire::MaterialInfo& info, bool hasTexture, const char* path) {
    calls.push_back(hasTexture ? "appendMaterialTexture" : "appendMaterial");
    materials.push_back(info);
    texturePaths.emplace_back(path);
    return int(materials.size()) - 1;
}

void RecordingSceneInput::appendFaces(int vertexCount, const wire::ModelVertex* v, int faceCount,
                                      const wire::ModelFace* f) {
    calls.push_back("appendFaces");
    vertices.insert(vertices.end(), v, v + vertexCount);
    faces.insert(faces.end(), f, f + faceCount);
}

void RecordingSceneInput::appendOmniLight(const Vec3&, const Vec3&) {
    calls.push_back("appendOmniLight");
    ++lightCount;
}

void RecordingSceneInput::appendSpotLight(const Vec3&, const Vec3&, const Vec3&, float, float) {
    calls.push_back("appendSpotLight");
    ++lightCount;
}

void RecordingSceneInput::appendLEMLight(const Vec3&, int triangleCount, const float* v) {
    calls.push_back("appendLEMLight");
    lemVertices.insert(lemVertices.end(), v, v + size_t(triangleCount) * 9);
}

void RecordingSceneInput::setBackgroundSettings(const wire::BackgroundSettings& s) {
    calls.push_back("setBackgroundSettings");
    backgrounds.push_back(s);
}

void RecordingSceneInput::render(const wire::Camera& c) {
    calls.push_back("render");
    renders.push_back(c);
}

int RecordingSceneInput::count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls)
        n += c == call;
    return n;
}

void TestController::simulateReload() {
    input = std::make_unique<RecordingSceneInput>();
    firstDoRendering = true;
}

FakeClient::FakeClient(const QString& connectionName)
    : connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    , object_(std::make_unique<DBusDispatchObject>(ClientIntrospectionXml()))
    , name_(connectionName) {
    for (const auto& method : object_->table().methods()) {
        const QString member = method.member;
        const QString out = method.outSignature;
        object_->handle(member, [this, member, out](const QDBusMessage& call) -> DBusAnswer {
            received << member;
            if (failing.contains(member))
                return DBusAnswer::Error(QStringLiteral("scripted failure"),
                                         QStringLiteral("org.lumaroam.Error.Test"));
            if (auto it = answers.find(member); it != answers.end())
                return it->second(call);
            // Defaults: echo by-address records, fixed scalars otherwise.
            if (out == QLatin1String("d"))
                return {{0.5}, {}, {}};
            if (out == QLatin1String("i"))
                return {{call.arguments().value(0, 3).toInt()}, {}, {}};
            if (out == QLatin1String("ay"))
                return {{call.arguments().value(0).toByteArray()}, {}, {}};
            if (out == QLatin1String("bay"))
                return {{false, call.arguments().value(0).toByteArray()}, {}, {}};
            if (out == QLatin1String("as"))
                return {{QStringList{}}, {}, {}};
            return {};
        });
    }
    connection.registerVirtualObject(objectPath, object_.get(), QDBusConnection::SingleNode);
}

FakeClient::~FakeClient() {
    disconnect();
}

void FakeClient::disconnect() {
    if (!connection.isConnected())
        return;
    connection.unregisterObject(objectPath);
    QDBusConnection::disconnectFromBus(name_);
    connection = QDBusConnection(QString());
}

QDBusMessage FakeClient::callServer(const QString& member, const QVariantList& arguments) const {
    static const DBusMethodTable table(ServerIntrospectionXml());
    const DBusMethodInfo* method = table.find(QString(), member);
    QDBusMessage call = QDBusMessage::createMethodCall(LRServiceName(), QLatin1String(kServerObjectPath),
                                                       method ? method->interface : QString(), member);
    call.setArguments(arguments);
    return CallAndWait(connection, call, 20000);
}

int FakeClient::handshake(const QString& model, unsigned version) const {
    QDBusMessage reply = callServer(QStringLiteral("modelInitRendererForClientVersion"),
                                    {model, QVariant::fromValue(QDBusObjectPath(objectPath)), version});
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toInt() : -1;
}

wire::MaterialInfo TestMaterial() {
    wire::MaterialInfo m;
    m.diffuse = {0.8f, 0.7f, 0.6f};
    m.diffuseFactor = 1;
    m.opacity = 1;
    m.refractionIndex = 1;
    return m;
}

QByteArray PackVertices(const std::vector<wire::ModelVertex>& vertices) {
    return QByteArray(reinterpret_cast<const char*>(vertices.data()),
                      qsizetype(vertices.size() * sizeof(wire::ModelVertex)));
}

QByteArray PackFaces(const std::vector<wire::ModelFace>& faces) {
    return QByteArray(reinterpret_cast<const char*>(faces.data()),
                      qsizetype(faces.size() * sizeof(wire::ModelFace)));
}

std::vector<wire::ModelVertex> TriangleVertices() {
    std::vector<wire::ModelVertex> v(3);
    std::memset(v.data(), 0, v.size() * sizeof v[0]);
    v[1].position[0] = 1;
    v[2].position[1] = 1;
    for (auto& x : v)
        x.normal[2] = 1;
    return v;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    if (done())
        return true;
    // Event-driven: the loop sleeps between checks instead of spinning.
    QEventLoop loop;
    QTimer check, timeout;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start(5);
    timeout.setSingleShot(true);
    timeout.start(timeoutMs);
    loop.exec();
    return done();
}
