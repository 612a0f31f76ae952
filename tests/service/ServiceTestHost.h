#pragma once

// The test host of the model service: a controller and scene input that record what the service
// forwards, a scriptable plug-in client object on its own bus connection, and calls into the
// server from that connection (waiting in an event loop, as the plug-in does).

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/DBusDispatchObject.h"
#include "service/LRDocument.h"
#include "service/LRServerObject.h"
#include "service/ModelController.h"
#include "service/SceneInput.h"

// A QCoreApplication for the whole test binary.
void EnsureApplication();

class RecordingSceneInput : public SceneInput {
public:
    std::vector<std::string> calls;  // one entry per forwarded call, e.g. "startMesh"
    std::vector<wire::MaterialInfo> materials;
    std::vector<std::string> texturePaths;
    std::vector<wire::ModelVertex> vertices;
    std::vector<wire::ModelFace> faces;
    std::vector<float> lemVertices;
    std::vector<wire::Camera> renders;
    std::vector<wire::BackgroundSettings> backgrounds;
    int lightCount = 0;
    bool built = false;

    bool isSceneBuilt() const override { return built; }
    int materialCount() const override { return int(materials.size()); }
    int appendMaterial(const wire::MaterialInfo& info, bool hasTexture, const char* path) override;
    void appendFaces(int vertexCount, const wire::ModelVertex* v, int faceCount,
                     const wire::ModelFace* f) override;
    void startMesh() override { calls.push_back("startMesh"); }
    void endMesh() override { calls.push_back("endMesh"); }
    void startBillboard() override { calls.push_back("startBillboard"); }
    void endBillboard(const Vec3&, const Vec3&) override { calls.push_back("endBillboard"); }
    void appendOmniLight(const Vec3&, const Vec3&) override;
    void appendSpotLight(const Vec3&, const Vec3&, const Vec3&, float, float) override;
    void appendLEMLight(const Vec3&, int triangleCount, const float* v) override;
    void setBackgroundSettings(const wire::BackgroundSettings& s) override;
    void render(const wire::Camera& c) override;

    int count(const std::string& call) const;
};

class TestController : public ModelController {
public:
    explicit TestController(std::shared_ptr<LRDocument> document) : document(std::move(document)) {}

    std::shared_ptr<LRDocument> document;
    std::unique_ptr<RecordingSceneInput> input = std::make_unique<RecordingSceneInput>();
    bool blocked = false, firstDoRendering = true, linked = false, skipNext = false;
    int prepareCount = 0, showCount = 0, dateUpdates = 0;
    QString message, modelName;
    double progress = -1;

    // What a reload does to the controller: a fresh renderer object that takes the model again.
    void simulateReload();

    SceneInput* sceneInput() override { return input.get(); }
    void prepareRendering() override {
        ++prepareCount;
        input->built = true;
    }
    void showMessage(const QString& m) override { message = m; }
    void setProgress(double p) override { progress = p; }
    void showWindow() override { ++showCount; }
    void setModelName(const QString& name) override { modelName = name; }
    void updateDateTime() override { ++dateUpdates; }
    bool blockSUInput() const override { return blocked; }
    bool isFirstDoRendering() const override { return firstDoRendering; }
    void setIsFirstDoRendering(bool first) override { firstDoRendering = first; }
    bool isCameraLinked() const override { return linked; }
    bool shouldSkipNextFrame() const override { return skipNext; }
    void setShouldSkipNextFrame(bool skip) override { skipNext = skip; }
};

// A plug-in client object with scripted answers: by default every getter answers a fixed value and
// every by-address call echoes its record; `answers` overrides a member, `failing` makes a member
// answer with a D-Bus error. Received calls are recorded by member name.
class FakeClient {
public:
    explicit FakeClient(const QString& connectionName);
    ~FakeClient();

    QDBusConnection connection;
    QString objectPath = QStringLiteral("/org/lumaroam/TestClient");
    std::map<QString, DBusDispatchObject::Handler> answers;
    QStringList failing;
    QStringList received;

    // A call of the server object from this connection, waiting in an event loop.
    QDBusMessage callServer(const QString& member, const QVariantList& arguments) const;
    // The handshake for a model with the given protocol version; the answer or -1 on an error.
    int handshake(const QString& model, unsigned version = 2) const;
    // Closes the connection: the bus then reports the client's name as gone.
    void disconnect();

private:
    std::unique_ptr<DBusDispatchObject> object_;
    QString name_;
};

// Records of tests, packed.
wire::MaterialInfo TestMaterial();
QByteArray PackVertices(const std::vector<wire::ModelVertex>& vertices);
QByteArray PackFaces(const std::vector<wire::ModelFace>& faces);
std::vector<wire::ModelVertex> TriangleVertices();

// Runs the event loop until done() or the timeout; true when done() became true.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);
