/*
 * Passes each SceneInput call straight to the SceneInputTarget it was built with, checking and
 * adding nothing. Whatever order the caller keeps, such as pairs of start and end calls around
 * faces, therefore reaches the target unchanged.
 */
#include "app/RaytraceSceneInput.h"

#include "render/SceneInputTarget.h"

bool RaytraceSceneInput::isSceneBuilt() const {
    // The answer comes from the target's prepared state, so it is true only once the target
    // reports itself prepared.
    return renderer_.IsPrepared();
}

int RaytraceSceneInput::materialCount() const {
    return renderer_.MaterialCount();
}

int RaytraceSceneInput::appendMaterial(const wire::MaterialInfo& m, bool hasTexture, const char* path) {
    return renderer_.AppendMaterial(m, hasTexture, path);
}

void RaytraceSceneInput::appendFaces(int vertexCount, const wire::ModelVertex* vertices, int faceCount,
                                     const wire::ModelFace* faces) {
    renderer_.AppendFaces(vertexCount, vertices, faceCount, faces);
}

void RaytraceSceneInput::appendKeptFaces(int vertexCount, const wire::ModelVertex* vertices, int faceCount,
                                         const wire::ModelFace* faces, std::shared_ptr<const void> storage) {
    // Moving storage hands the target this call's share in the owner of the vertex and face
    // arrays, with no extra reference-count change.
    renderer_.AppendKeptFaces(vertexCount, vertices, faceCount, faces, std::move(storage));
}

void RaytraceSceneInput::appendReadFaces(int vertexCount, int faceCount, RecordReader readVertices,
                                         RecordReader readFaces) {
    // Both record readers are moved into the target, which here receives the counts but no arrays.
    renderer_.AppendReadFaces(vertexCount, faceCount, std::move(readVertices), std::move(readFaces));
}

void RaytraceSceneInput::startMesh() {
    renderer_.StartMesh();
}
void RaytraceSceneInput::endMesh() {
    renderer_.EndMesh();
}
void RaytraceSceneInput::startBillboard() {
    renderer_.StartBillboard();
}
void RaytraceSceneInput::endBillboard(const Vec3& origin, const Vec3& direction) {
    renderer_.EndBillboard(origin, direction);
}

void RaytraceSceneInput::appendOmniLight(const Vec3& colour, const Vec3& position) {
    renderer_.AppendOmniLight(colour, position);
}

void RaytraceSceneInput::appendSpotLight(const Vec3& colour, const Vec3& position, const Vec3& direction,
                                         float innerAngle, float outerAngle) {
    renderer_.AppendSpotLight(colour, position, direction, innerAngle, outerAngle);
}

void RaytraceSceneInput::appendLEMLight(const Vec3& colour, int triangleCount, const float* vertices) {
    renderer_.AppendLEMLight(colour, triangleCount, vertices);
}

void RaytraceSceneInput::setBackgroundSettings(const wire::BackgroundSettings& s) {
    renderer_.SetBackgroundSettings(s);
}

void RaytraceSceneInput::render(const wire::Camera& camera) {
    // Every render through this path uses navigation mode and asks for progress, whatever the
    // caller wanted; only the camera comes from the wire record.
    renderer_.Render(camera, RenderMode::Navigation, true);
}
