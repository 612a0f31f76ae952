/*
 * Test doubles and helpers for service tests. RecordingSceneInput logs each scene call by name in
 * calls and keeps the data it was given, so tests can check both order and content. TestController
 * passes plugin camera and background updates through link-state checks before they reach its
 * scene input. Free helpers build a sample material and triangle, pack vertex and face arrays into
 * byte buffers, reload a document and wait, and edit server limits.
 */
#include "ServiceTestHost.h"

#include <cstring>

int RecordingSceneInput::appendMaterial(const wire::MaterialInfo& info, bool hasTexture, const char* path) {
    calls.push_back(hasTexture ? "appendMaterialTexture" : "appendMaterial");
    materials.push_back(info);
    texturePaths.emplace_back(path);
    // Returns the index of the new material, so the first material gets 0.
    return int(materials.size()) - 1;
}

void RecordingSceneInput::appendFaces(int vertexCount, const wire::ModelVertex* v, int faceCount,
                                      const wire::ModelFace* f) {
    calls.push_back("appendFaces");
    vertices.insert(vertices.end(), v, v + vertexCount);
    faces.insert(faces.end(), f, f + faceCount);
}

void RecordingSceneInput::appendReadFaces(int vertexCount, int faceCount, RecordReader readVertices,
                                          RecordReader readFaces) {
    // With holdReadFaces set, the readers are kept until endMesh, so tests can delay when faces
    // are read.
    if (!holdReadFaces) {
        SceneInput::appendReadFaces(vertexCount, faceCount, std::move(readVertices), std::move(readFaces));
        return;
    }
    held.push_back({vertexCount, faceCount, std::move(readVertices), std::move(readFaces)});
}

void RecordingSceneInput::endMesh() {
    // Held readers go to the base class in arrival order, before "endMesh" is recorded.
    for (HeldFaces& h : held)
        SceneInput::appendReadFaces(h.vertexCount, h.faceCount, std::move(h.readVertices),
                                    std::move(h.readFaces));
    held.clear();
    calls.push_back("endMesh");
}

void RecordingSceneInput::appendOmniLight(const Vec3&, const Vec3&) {
    calls.push_back("appendOmniLight");
    ++lightCount;
}

void RecordingSceneInput::appendSpotLight(const Vec3&, const Vec3&, const Vec3&, float, float) {
    calls.push_back("appendSpotLight");
    ++lightCount;
}

void RecordingSceneInput::appendLEMLight(const Vec3& colour, int triangleCount, const float* v) {
    calls.push_back("appendLEMLight");
    // Each triangle is 9 floats, so 2 triangles copy 18 floats. They go both into this light's
    // entry and into the flat lemVertices list.
    lemLights.push_back({colour, std::vector<float>(v, v + size_t(triangleCount) * 9)});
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

void TestController::cameraFromPlugin(const wire::Camera& camera) {
    // TakesPluginCamera gets a pointer and may change the link state. The state is written back
    // even when the camera is refused.
    CameraLinkState link{linked, firstDoRendering, skipNext};
    if (TakesPluginCamera(&link))
        sceneInput()->render(camera);
    firstDoRendering = link.firstDoRendering;
    skipNext = link.skipNextFrame;
}

void TestController::backgroundFromPlugin(const wire::BackgroundSettings& settings) {
    // This check gets a temporary copy of the state, so it cannot change it. dateUpdates counts
    // only accepted backgrounds.
    if (!TakesPluginBackground({linked, firstDoRendering, skipNext}))
        return;
    sceneInput()->setBackgroundSettings(settings);
    ++dateUpdates;
}

void TestController::simulateReload() {
    // A fresh recorder drops every call recorded before the reload.
    input = std::make_unique<RecordingSceneInput>();
    firstDoRendering = true;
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
    // Copies the vectors' raw in-memory bytes. An empty vector gives an empty array.
    return QByteArray(reinterpret_cast<const char*>(vertices.data()),
                      qsizetype(vertices.size() * sizeof(wire::ModelVertex)));
}

QByteArray PackFaces(const std::vector<wire::ModelFace>& faces) {
    return QByteArray(reinterpret_cast<const char*>(faces.data()),
                      qsizetype(faces.size() * sizeof(wire::ModelFace)));
}

std::vector<wire::ModelVertex> TriangleVertices() {
    std::vector<wire::ModelVertex> v(3);
    // Zeroing first leaves every unset field at 0. The corners are (0,0,0), (1,0,0) and (0,1,0),
    // each with a +z normal.
    std::memset(v.data(), 0, v.size() * sizeof v[0]);
    v[1].position[0] = 1;
    v[2].position[1] = 1;
    for (auto& x : v)
        x.normal[2] = 1;
    return v;
}

bool ReloadAndWait(LRDocument& document) {
    bool answered = false;
    document.reload([&] { answered = true; });
    return WaitUntil([&] { return answered; }, 60000);
}

void ChangeLimits(LRServerObject& server, const std::function<void(ServiceLimits&)>& change) {
    // Read-modify-write, so limits the callback leaves alone keep their current values.
    ServiceLimits limits = server.limits();
    change(limits);
    server.setLimits(limits);
}
