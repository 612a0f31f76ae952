// What the texel lighting traces against and lights with: the world-space triangles in one embree
// scene, their materials, the lights and the light-emitting meshes.
#pragma once

#include "base/Check.h"
#include "lmgen/HugePages.h"
#include "lmgen/LmTypes.h"

#include <embree3/rtcore.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class WorkerPool;

namespace lmgen {

// Omni, spot and directional lights.
struct Light {
    int type = 0;  // 0 omni, 1 spot, 2 directional
    Vector3f colour = Vector3f::Zero();
    Vector3f position = Vector3f::Zero();
    Vector3f direction = Vector3f::Zero();
    float innerAngle = 0, outerAngle = 0;
    float cosInner = 1, cosOuter = 1;
};

struct LEMLight {
    Vector3f colour = Vector3f::Zero();
    std::vector<Vector3f> vertices;  // three per triangle
    std::vector<Vector3f> normals;   // one per triangle
    Vector3f power = Vector3f::Zero();
    std::vector<Vector3f> samplePoints;
    std::vector<Vector3f> sampleNormals;
};

// A material texture's texels as the lighting reads them: 4 bytes a texel, alpha last, rows of
// rowPitch bytes, row 0 at v = 0 (scene-graph order). Immutable once made, so that every material
// naming the same texture (and every lighting of one generation) shares one.
struct Texels {
    int width = 0, height = 0;
    size_t rowPitch = 0;
    const uint8_t* bytes = nullptr;
    bool translucent = false;  // some texel has an alpha other than 255

    // Texels over bytes, which owner keeps alive (rows of at least 4 * width bytes, the last one
    // included); reads every alpha once to find out whether any is below 255.
    static std::shared_ptr<const Texels> View(int width, int height, size_t rowPitch, const uint8_t* bytes,
                                              std::shared_ptr<const void> owner);
    // A copy of width x height texels in rows of 4 * width bytes.
    static std::shared_ptr<const Texels> Copy(int width, int height, const uint8_t* rgba);

private:
    std::shared_ptr<const void> owner_;
};

struct Material {
    Vector3f firstColour = Vector3f::Zero();
    Vector3f secondColour = Vector3f::Zero();
    float one = 1;
    float opacity = 1;
    bool hasTexture = false;
    int width = 0, height = 0;
    size_t rowPitch = 0;
    bool translucent = false;              // some texel has an alpha other than 255
    const uint8_t* pixels = nullptr;       // the texture's texels (see Texels)
    std::shared_ptr<const Texels> texels;  // keeps pixels alive
    Matrix3f textureMatrix = Matrix3f::Identity();
};

class RayScene {
public:
    RayScene() = default;
    ~RayScene();
    RayScene(const RayScene&) = delete;
    RayScene& operator=(const RayScene&) = delete;

    // 10 floats per vertex (position, normal, u, v, two more; only the position and u, v are kept:
    // shadow rays need no normal); 4 ints per triangle (three indices counted from this call's first
    // vertex, material number).
    void AddGeometry(int vertexCount, const float* vertices, int triangleCount, const int* triangles);
    // Flat arrays from the pending lists.
    void BuildArrays();

    // Where a geometry source writes one geometry straight into the flat arrays: each of its
    // vertices and triangles once, in any order.
    class GeometryWriter {
    public:
        void Vertex(size_t i, const Vector3f& position, float u, float v) {
            LR_CHECK(i < vertexCount_, "a vertex beyond its geometry's count");
            scene_.StoreVertex(firstVertex_ + i, position.data(), u, v);
            ++verticesWritten_;
        }
        // Corners count from the geometry's first vertex.
        void Triangle(size_t t, int a, int b, int c, int material) {
            LR_CHECK(t < triangleCount_, "a triangle beyond its geometry's count");
            LR_CHECK(a >= 0 && size_t(a) < vertexCount_ && b >= 0 && size_t(b) < vertexCount_ && c >= 0 &&
                         size_t(c) < vertexCount_,
                     "a triangle names a vertex outside its geometry");
            const int corners[4] = {a, b, c, material};
            scene_.StoreTriangle(firstTriangle_ + t, static_cast<int>(firstVertex_), corners);
            ++trianglesWritten_;
        }

    private:
        friend class RayScene;
        GeometryWriter(RayScene& scene, size_t firstVertex, size_t vertexCount, size_t firstTriangle,
                       size_t triangleCount)
            : scene_(scene)
            , firstVertex_(firstVertex)
            , vertexCount_(vertexCount)
            , firstTriangle_(firstTriangle)
            , triangleCount_(triangleCount) {}

        RayScene& scene_;
        size_t firstVertex_, vertexCount_, firstTriangle_, triangleCount_;
        size_t verticesWritten_ = 0, trianglesWritten_ = 0;
    };
    // Writes every vertex and triangle of geometry g into writer.
    using GeometrySource = std::function<void(size_t g, GeometryWriter& writer)>;
    // The flat arrays straight from geometries 0 .. counts - 1 (nothing pending), filled on pool in
    // parallel: the same arrays as adding each geometry in turn and BuildArrays. Geometry g has
    // vertexCounts[g] vertices and triangleCounts[g] triangles, which source must write.
    void BuildArrays(const std::vector<size_t>& vertexCounts, const std::vector<size_t>& triangleCounts,
                     const GeometrySource& source, WorkerPool* pool);
    // One geometry traced where its corners lie: triangles of three consecutive vertices each,
    // stride bytes apart from first (the position as three floats first, the texture coordinate u, v
    // at uvOffset bytes), in world space, all of material number material.
    struct SharedCorners {
        const uint8_t* first = nullptr;
        size_t stride = 0, uvOffset = 0;
        size_t triangles = 0;
        int material = 0;
    };
    // The scene as those corners themselves, nothing copied (nothing pending, no arrays built):
    // owner keeps them alive and unchanged as long as this scene lives. Geometry g is embree's
    // geometry g; the arrays' accessors (Positions, TriangleMaterial, the triangle's HitTexcoord)
    // are for the arrays alone, HitMaterial and the hit's HitTexcoord for both.
    void ShareCorners(std::vector<SharedCorners> geometries, std::shared_ptr<const void> owner);
    // Builds the embree scene on device once; an embree allocation failure throws std::bad_alloc.
    void Build(RTCDevice device);
    void Clear();

    RTCScene Handle() const { return scene_; }
    int VertexCount() const { return vertexCount_; }
    int TriangleCount() const { return triangleCount_; }
    // Texture coordinate of the hit (u, v barycentric as embree reports them).
    Vector2f HitTexcoord(unsigned triangle, float u, float v) const;
    int TriangleMaterial(unsigned triangle) const { return triangles_[5 * triangle + 4]; }
    // The material number and texture coordinate of a hit, however the triangles were given.
    int HitMaterial(const RTCHit& hit) const {
        return shared_.empty() ? TriangleMaterial(hit.primID) : shared_[hit.geomID].material;
    }
    Vector2f HitTexcoord(const RTCHit& hit) const;
    const float* Positions() const { return positions_.data(); }
    // Whether any material lets light through; without one a shadow ray needs only an occlusion test.
    bool HasTranslucency() const;

    std::vector<Light> lights;
    std::vector<LEMLight> lemLights;
    std::vector<Material> materials;

private:
    // Vertex i from its position and texture coordinate, triangle t from 4 ints whose indices
    // count from first.
    void StoreVertex(size_t i, const float* position, float u, float v) {
        float* p = &positions_[4 * i];
        p[0] = position[0], p[1] = position[1], p[2] = position[2], p[3] = 0.0f;
        attributes_[2 * i] = u;
        attributes_[2 * i + 1] = v;
    }
    void StoreTriangle(size_t t, int first, const int* p) {
        int* out = &triangles_[5 * t];
        out[0] = p[0] + first, out[1] = p[1] + first, out[2] = p[2] + first;
        out[3] = static_cast<int>(t);
        out[4] = p[3];
    }
    void CheckMaterials() const;

    UninitialisedVector<float> positions_;   // x, y, z, 0 per vertex
    UninitialisedVector<float> attributes_;  // u, v per vertex
    UninitialisedVector<int> triangles_;     // i0, i1, i2, number, material
    int vertexCount_ = 0;
    int triangleCount_ = 0;
    std::vector<float> pendingVertices_;
    std::vector<int> pendingTriangles_;
    std::vector<SharedCorners> shared_;
    std::shared_ptr<const void> sharedOwner_;
    std::vector<uint32_t> sequence_;  // 0, 1, 2, ...: every shared geometry's index buffer
    RTCScene scene_ = nullptr;
    bool dirty_ = true;
};

}  // namespace lmgen
