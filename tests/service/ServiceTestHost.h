#pragma once

// The test host of the model service: a controller and scene input that record what the service
// forwards; the plug-in's side is the shared fake plug-in.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakePlugin.h"
#include "Waits.h"
#include "service/CameraLinkRule.h"
#include "service/LRDocument.h"
#include "service/LRServerObject.h"
#include "service/ModelController.h"
#include "service/SceneInput.h"

class RecordingSceneInput : public SceneInput {
public:
    std::vector<std::string> calls;  // one entry per forwarded call, e.g. "startMesh"
    std::vector<wire::MaterialInfo> materials;
    std::vector<std::string> texturePaths;
    std::vector<wire::ModelVertex> vertices;
    std::vector<wire::ModelFace> faces;
    std::vector<float> lemVertices;  // every light's, in order
    struct LEMLight {
        Vec3 colour;
        std::vector<float> vertices;
    };
    std::vector<LEMLight> lemLights;
    std::vector<wire::Camera> renders;
    std::vector<wire::BackgroundSettings> backgrounds;
    int lightCount = 0;
    bool built = false;
    // As the renderer's intake does: records read through readers wait, holding their descriptors,
    // until the mesh ends.
    bool holdReadFaces = false;
    struct HeldFaces {
        int vertexCount, faceCount;
        RecordReader readVertices, readFaces;
    };
    std::vector<HeldFaces> held;

    bool isSceneBuilt() const override { return built; }
    int materialCount() const override { return int(materials.size()); }
    int appendMaterial(const wire::MaterialInfo& info, bool hasTexture, const char* path) override;
    void appendFaces(int vertexCount, const wire::ModelVertex* v, int faceCount,
                     const wire::ModelFace* f) override;
    void appendReadFaces(int vertexCount, int faceCount, RecordReader readVertices,
                         RecordReader readFaces) override;
    void startMesh() override { calls.push_back("startMesh"); }
    void endMesh() override;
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
    explicit TestController(DocumentHandle document) : document(std::move(document)) {}

    DocumentHandle document;
    int adoptCount = 0;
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
    bool blockSUInput() const override { return blocked; }
    void cameraFromPlugin(const wire::Camera& camera) override;
    void backgroundFromPlugin(const wire::BackgroundSettings& settings) override;
    void takeOver(const PluginSettings&) override {
        ++adoptCount;
        simulateReload();
    }
    // Kept until the test says that the textures are decoded.
    std::function<void(const TextureReport&)> reportDone;
    int reportAsks = 0;
    void textureReport(std::function<void(const TextureReport&)> done) override {
        ++reportAsks;
        reportDone = std::move(done);
    }
};

// Changes some of the server's limits, keeping the others.
void ChangeLimits(LRServerObject& server, const std::function<void(ServiceLimits&)>& change);

// Records of tests, packed.
wire::MaterialInfo TestMaterial();
QByteArray PackVertices(const std::vector<wire::ModelVertex>& vertices);
QByteArray PackFaces(const std::vector<wire::ModelFace>& faces);
std::vector<wire::ModelVertex> TriangleVertices();

// The document's answer to one question, waited for (a test may wait; the viewer never does); the
// zero value when none came in time.
template <class T>
T Ask(const std::function<void(LRDocument::Answer<T>)>& question, int timeoutMs = 20000) {
    std::optional<T> answer =
        Await<T>([&](LRDocument::Answer<T> done) { question(std::move(done)); }, timeoutMs);
    return answer ? *answer : T{};
}

// Sends the reload and waits until the plug-in has answered it.
bool ReloadAndWait(LRDocument& document);
