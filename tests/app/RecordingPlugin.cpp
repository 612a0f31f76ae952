/*
 * Test helpers for window tests. A RecordingPlugin registers a D-Bus object on a private named
 * session connection; it logs every call it receives and answers each one from `answers` or with a
 * fallback chosen by the method's output signature. Its own connection's unique name lets an
 * LRDocument on the viewer's session connection reach it. `count` and `last` read the log, and
 * `disconnect` takes the object off the bus. The free functions create a headless QApplication,
 * poll the event loop until a condition holds, and load a two-material room through a controller's
 * scene input.
 */
#include "RecordingPlugin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>

#include "app/LumaroamController.h"
#include "app/LumaroamRenderView.h"
#include "app/LumaroamWindow.h"
#include "service/SceneInput.h"
#include "service/ServiceNames.h"

RecordingPlugin::RecordingPlugin(const QString& connectionName)
    : connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    , object_(std::make_unique<DBusDispatchObject>(ClientIntrospectionXml()))
    , name_(connectionName) {
    // One handler is installed for each method in the introspection table. `member` and `out` are
    // copied into the lambda because `method` goes out of scope once the loop moves on.
    for (const auto& method : object_->table().methods()) {
        const QString member = method.member;
        const QString out = method.outSignature;
        object_->handle(member, [this, member, out](const QDBusMessage& call) -> DBusAnswer {
            // The call is logged before it is answered, so a preset answer still counts in `count`
            // and `last`.
            received.push_back({member, call.arguments()});
            if (auto it = answers.find(member); it != answers.end())
                return {it->second, {}, {}};
            // Fallbacks by output signature: "d" answers 0.0, "i" echoes the first argument (0 if
            // there is none), "ay" echoes the first argument's bytes, "bay" answers false plus
            // those bytes, "as" answers an empty list. Any other signature gets an empty answer.
            if (out == QLatin1String("d"))
                return {{0.0}, {}, {}};
            if (out == QLatin1String("i"))
                return {{call.arguments().value(0, 0).toInt()}, {}, {}};
            if (out == QLatin1String("ay"))
                return {{call.arguments().value(0).toByteArray()}, {}, {}};
            if (out == QLatin1String("bay"))
                return {{false, call.arguments().value(0).toByteArray()}, {}, {}};
            if (out == QLatin1String("as"))
                return {{QStringList{}}, {}, {}};
            return {};
        });
    }
    // SingleNode registers the object for this exact path only, not for any path below it.
    connection.registerVirtualObject(objectPath, object_.get(), QDBusConnection::SingleNode);
}

RecordingPlugin::~RecordingPlugin() {
    // This is a no-op after an explicit disconnect, because the connection is then no longer
    // connected.
    disconnect();
}

std::shared_ptr<LRDocument> RecordingPlugin::makeDocument(const QString& modelGUID) {
    // The document talks over the shared session connection but addresses this plug-in's unique
    // bus name, so its calls cross the bus and reach the handlers above.
    return std::make_shared<LRDocument>(QDBusConnection::sessionBus(), connection.baseService(), objectPath,
                                        modelGUID);
}

int RecordingPlugin::count(const QString& member) const {
    int n = 0;
    for (const auto& c : received)
        n += c.member == member;
    return n;
}

// Searches from the newest call. The pointer points into `received` and is invalidated by the next
// call that is logged.
const ReceivedCall* RecordingPlugin::last(const QString& member) const {
    for (auto it = received.rbegin(); it != received.rend(); ++it)
        if (it->member == member)
            return &*it;
    return nullptr;
}

void RecordingPlugin::disconnect() {
    // The early return makes repeated calls harmless, including the destructor's call after a test
    // has already disconnected.
    if (!connection.isConnected())
        return;
    // The object is unregistered while the connection is still open.
    connection.unregisterObject(objectPath);
    QDBusConnection::disconnectFromBus(name_);
    // The member is replaced by an unconnected connection, so `isConnected` is false from now on.
    connection = QDBusConnection(QString());
}

void EnsureWidgetsApplication() {
    // These are static because QApplication keeps references to argc and argv for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance())
        return;
    // Must be set before QApplication is constructed, since the platform plugin is chosen at
    // construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application is never deleted and stays alive for the rest of the process.
    new QApplication(argc, argv);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // Returns true at once if done() already holds. The timeout is checked only between passes, so
    // a slow pass can overshoot it.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

namespace {

wire::ModelVertex Vertex(float x, float y, float z, float nx, float ny, float nz) {
    // Value-initialised, so every field not set below is zero.
    wire::ModelVertex v{};
    v.position[0] = x, v.position[1] = y, v.position[2] = z;
    v.normal[0] = nx, v.normal[1] = ny, v.normal[2] = nz;
    return v;
}

}  // namespace

void UploadRoomAndPrepare(LumaroamController& controller) {
    // Small view: minimum width and a height of 240. The layout is activated so the new size
    // reaches the render view before updateSizeAndRedraw.
    controller.window()->resize(controller.window()->minimumSizeHint().width(), 240);
    controller.window()->layout()->activate();
    controller.renderView()->updateSizeAndRedraw();
    SceneInput& input = *controller.sceneInput();
    wire::MaterialInfo m;
    m.diffuse = {0.7f, 0.7f, 0.7f};
    m.diffuseFactor = 1;
    m.opacity = 1;
    m.refractionIndex = 1;
    // Materials are appended in order. The second reuses `m`, so it keeps the factor, opacity and
    // refraction index and changes only the diffuse colour.
    input.appendMaterial(m, false, "");
    m.diffuse = {0.8f, 0.3f, 0.2f};
    input.appendMaterial(m, false, "");
    // The first four vertices are the floor corners at ±100 with normal +z. The last four form the
    // wall in the plane x = 50, from y -100 to 100 and z 0 to 200, with normal -x.
    const wire::ModelVertex vertices[] = {Vertex(-100, -100, 0, 0, 0, 1), Vertex(100, -100, 0, 0, 0, 1),
                                          Vertex(100, 100, 0, 0, 0, 1),   Vertex(-100, 100, 0, 0, 0, 1),
                                          Vertex(50, -100, 0, -1, 0, 0),  Vertex(50, 100, 0, -1, 0, 0),
                                          Vertex(50, 100, 200, -1, 0, 0), Vertex(50, -100, 200, -1, 0, 0)};
    const wire::ModelFace faces[] = {
        {{0, 1, 2}, 0}, {{0, 2, 3}, 0}, {{4, 6, 5}, 1 | (1 << 16)}, {{4, 7, 6}, 1 | (1 << 16)}};
    input.startMesh();
    // 8 vertices and 4 triangles: two for the floor, two for the wall.
    input.appendFaces(8, vertices, 4, faces);
    input.endMesh();
    controller.prepareRendering();
}
