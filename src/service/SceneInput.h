#pragma once

// The scene-input operations of a model's renderer object as the model service reaches them. The
// application implements this over its RaytraceImpl (see RaytraceSceneInput when the renderer is
// built); every argument has been checked by the service before a call arrives.

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "base/VectorTypes.h"
#include "service/WireRecords.h"

class SceneInput {
public:
    virtual ~SceneInput() = default;

    // True once the scene is built (prepared for rendering): it takes no more input.
    virtual bool isSceneBuilt() const = 0;
    // Materials appended so far (faces may name only these).
    virtual int materialCount() const = 0;
    // path: a NUL-terminated buffer of 1024 bytes, empty unless hasTexture.
    virtual int appendMaterial(const wire::MaterialInfo& info, bool hasTexture, const char* path) = 0;
    virtual void appendFaces(int vertexCount, const wire::ModelVertex* vertices, int faceCount,
                             const wire::ModelFace* faces) = 0;
    // As appendFaces; the records stay valid while `storage` lives, so the input may keep them
    // where they are instead of copying them now.
    virtual void appendKeptFaces(int vertexCount, const wire::ModelVertex* vertices, int faceCount,
                                 const wire::ModelFace* faces, std::shared_ptr<const void> storage) {
        (void)storage;
        appendFaces(vertexCount, vertices, faceCount, faces);
    }
    // Copies `bytes` bytes from `offset` of an array to out; false when they cannot be read. May
    // be called on several threads at once, as long as the input keeps it.
    using RecordReader = std::function<bool(size_t offset, size_t bytes, void* out)>;
    // As appendFaces, with the records read through the readers (now or later).
    virtual void appendReadFaces(int vertexCount, int faceCount, RecordReader readVertices,
                                 RecordReader readFaces) {
        std::vector<wire::ModelVertex> vertices(size_t(std::max(vertexCount, 0)));
        std::vector<wire::ModelFace> faces(size_t(std::max(faceCount, 0)));
        if (readVertices(0, vertices.size() * sizeof(wire::ModelVertex), vertices.data()) &&
            readFaces(0, faces.size() * sizeof(wire::ModelFace), faces.data()))
            appendFaces(vertexCount, vertices.data(), faceCount, faces.data());
    }
    virtual void startMesh() = 0;
    virtual void endMesh() = 0;
    virtual void startBillboard() = 0;
    virtual void endBillboard(const Vec3& origin, const Vec3& direction) = 0;
    virtual void appendOmniLight(const Vec3& colour, const Vec3& position) = 0;
    virtual void appendSpotLight(const Vec3& colour, const Vec3& position, const Vec3& direction,
                                 float innerAngle, float outerAngle) = 0;
    // vertices: 9 floats per triangle.
    virtual void appendLEMLight(const Vec3& colour, int triangleCount, const float* vertices) = 0;
    virtual void setBackgroundSettings(const wire::BackgroundSettings& settings) = 0;
    // A frame request in render mode 1 with progress reporting on.
    virtual void render(const wire::Camera& camera) = 0;
};
