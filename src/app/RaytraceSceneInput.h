/*
 * Declares an adapter that implements SceneInput by holding a reference to a SceneInputTarget; it
 * owns nothing and has no state beyond that reference.
 */
#pragma once

// The scene-input half of the renderer adapter (LumaroamRenderer owns one per renderer object):
// the service's checked wire records go to the renderer object's scene-input door unchanged.

#include "service/SceneInput.h"

class SceneInputTarget;

class RaytraceSceneInput : public SceneInput {
public:
    // The reference is bound once and never reseated, so the target must outlive this adapter.
    explicit RaytraceSceneInput(SceneInputTarget& renderer) : renderer_(renderer) {}

    bool isSceneBuilt() const override;
    int materialCount() const override;
    int appendMaterial(const wire::MaterialInfo& info, bool hasTexture, const char* path) override;
    void appendFaces(int vertexCount, const wire::ModelVertex* vertices, int faceCount,
                     const wire::ModelFace* faces) override;
    void appendKeptFaces(int vertexCount, const wire::ModelVertex* vertices, int faceCount,
                         const wire::ModelFace* faces, std::shared_ptr<const void> storage) override;
    void appendReadFaces(int vertexCount, int faceCount, RecordReader readVertices,
                         RecordReader readFaces) override;
    void startMesh() override;
    void endMesh() override;
    void startBillboard() override;
    void endBillboard(const Vec3& origin, const Vec3& direction) override;
    void appendOmniLight(const Vec3& colour, const Vec3& position) override;
    void appendSpotLight(const Vec3& colour, const Vec3& position, const Vec3& direction, float innerAngle,
                         float outerAngle) override;
    void appendLEMLight(const Vec3& colour, int triangleCount, const float* vertices) override;
    void setBackgroundSettings(const wire::BackgroundSettings& s) override;
    void render(const wire::Camera& camera) override;

private:
    SceneInputTarget& renderer_;
};
