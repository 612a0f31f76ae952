#pragma once

// What an upload writes into a renderer object: materials, meshes, billboards, lights, the place
// and time, and the first frame's request. The renderer implements it privately, so that the model
// service's bridge reaches the scene only through these calls. Input is taken only before the
// scene is prepared; later calls are logged and ignored, except the place and time and the frame
// request, which are settings as much as input. Main thread only.

#include "base/VectorTypes.h"
#include "records/BackgroundSettings.h"
#include "records/Camera.h"
#include "records/ModelRecords.h"
#include "records/RenderingSettings.h"

#include <cstddef>
#include <functional>
#include <memory>

class SceneInputTarget {
public:
    virtual ~SceneInputTarget() = default;

    // Copies `bytes` bytes from `offset` of a record array to out; false when they cannot be
    // read. Called on several threads at once.
    using RecordReader = std::function<bool(size_t offset, size_t bytes, void* out)>;

    // True once the scene is prepared for rendering: it takes no more input.
    virtual bool IsPrepared() const = 0;
    // Materials appended so far (faces may name only these).
    virtual int MaterialCount() const = 0;
    // The material's index, or -1 once the scene is prepared.
    virtual int AppendMaterial(const MaterialInfo& info, bool hasTexture, const char* path) = 0;
    virtual void AppendOmniLight(const Vec3& colour, const Vec3& position) = 0;
    virtual void AppendSpotLight(const Vec3& colour, const Vec3& position, const Vec3& direction,
                                 float innerAngle, float outerAngle) = 0;
    virtual void AppendDirectionalLight(const Vec3& colour, const Vec3& direction) = 0;
    // vertices: 9 floats per triangle.
    virtual void AppendLEMLight(const Vec3& colour, int triangleCount, const float* vertices) = 0;
    virtual void StartMesh() = 0;
    virtual void EndMesh() = 0;
    virtual void StartBillboard() = 0;
    virtual void EndBillboard(const Vec3& origin, const Vec3& direction) = 0;
    // Faces for the current mesh, taken in at once.
    virtual void AppendFaces(int vertexCount, const ModelVertex* vertices, int faceCount,
                             const ModelFace* faces) = 0;
    // As AppendFaces, but the records may stay where they are, alive through `storage`, until the
    // mesh is complete.
    virtual void AppendKeptFaces(int vertexCount, const ModelVertex* vertices, int faceCount,
                                 const ModelFace* faces, std::shared_ptr<const void> storage) = 0;
    // As AppendFaces, with records that are read (on the workers) when the mesh is complete.
    virtual void AppendReadFaces(int vertexCount, int faceCount, RecordReader readVertices,
                                 RecordReader readFaces) = 0;
    // A degenerate triangle at the point, in the current mesh.
    virtual void AppendPointTriangle(const Vec3& point) = 0;
    // Location and local time; the background is rebuilt with the next frame.
    virtual void SetBackgroundSettings(const BackgroundSettings& settings) = 0;
    // Requests a frame. Before the scene is prepared it only stores the camera and settings.
    virtual void Render(const Camera& camera, RenderMode mode, bool reportProgress) = 0;
};
