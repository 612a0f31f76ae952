#pragma once

#include "base/VectorTypes.h"
#include "render/RenderArray.h"

#include <embree3/rtcore.h>

#include <vector>

class RaytraceImpl;
class Scene;

// A 3-vector padded to 16 bytes, so that the geometry buffers can be read 16 bytes at a time.
struct alignas(16) Vec3A {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

struct TexCoord {
    float u = 0.0f, v = 0.0f;
};

// Uploaded geometry of one static mesh or billboard. Scene input fills the raw arrays;
// AddToScene turns them into the arrays that shading and ray queries read and enters the mesh
// into the ray-tracing scene as one triangle geometry.
class Mesh {
public:
    Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    virtual ~Mesh();

    // Detaches the geometry from the ray-tracing scene and frees the render arrays (the light-map
    // arrays stay).
    virtual void ReleaseGeometry();
    // Per frame, with the render queue's camera direction. True when the geometry changed.
    virtual bool Update(RTCScene rtcScene, const Vec3& cameraDirection);
    virtual bool IsStatic() const = 0;
    bool HasLightMap() const { return !lightMapIndex.empty(); }

    virtual RenderArray<Vec3A>& GetPositions() { return positions; }
    virtual RenderArray<Vec3A>& GetNormals() { return normals; }
    RenderArray<TexCoord>& GetTexcoords() { return texcoords; }
    std::vector<TexCoord>& GetLightMapTexcoords() { return lightMapTexcoords; }
    std::vector<Vec3A>& GetLightMapColors() { return lightMapColors; }

    RenderArray<Vec3A> positions;             // vertexCount + 1 entries, the last one spare
    RenderArray<Vec3A> normals;               // unit, one per vertex
    RenderArray<TexCoord> texcoords;          // 2i front, 2i + 1 back
    std::vector<TexCoord> lightMapTexcoords;  // three per triangle
    std::vector<Vec3A> lightMapColors;        // three per triangle
    int vertexCount = 0;
    int triangleCount = 0;
    RTCScene rtcScene = nullptr;
    // ModelVertex, 10 floats each; in 2 MiB pages like the render arrays, so that the upload faults
    // it in a few large pages and the build unmaps it cheaply.
    RenderArray<float> rawVertices;
    std::vector<int> rawIndices;
    std::vector<int> rawMaterials;
    std::vector<int> indices;            // 3 per triangle
    RenderArray<int> triangleMaterials;  // material word per triangle
    std::vector<int> lightMapIndex;      // per triangle, into Scene::lightMaps
    // 12 per triangle: front u, front v, back u, back v directions; empty when no side of the mesh
    // is bump-mapped (a textured material with a bump strength of at least 0.001).
    RenderArray<float> tangentFrames;
    RenderArray<float> texelDensity;  // 2 per triangle: front, back
    int geomID = -1;
    unsigned sceneIndex = 0;  // position in Scene::meshes, set by Scene::Build; the geometry ID

    // Scene::Build turns the raw arrays into the render arrays in steps, so that one big mesh
    // keeps all workers busy as well as many small ones:
    //  1. BeginArrays (false when the arrays are already built) sizes the arrays, entries unset.
    //  2. BuildVertices and BuildTriangleWords over any split of the vertex and triangle ranges,
    //     then SetTriangleFlags with all their flags ORed together.
    //  3. FinishNormals and BuildTriangleFrames over any split, in any order.
    //  4. Attach enters the mesh into the ray-tracing scene (under sceneIndex), then FinishArrays.
    // EndArrays frees the raw arrays at any point after step 2 (the scene build runs it beside
    // embree's build).
    // Range steps write only their own entries.
    static constexpr int kMissingNormal = 1, kBumpMapped = 2, kTransmits = 4, kDefaultMaterial = 8;
    bool BeginArrays();
    int BuildVertices(int first, int end);
    // Material words resolved against the scene's materials; kDefaultMaterial when some face took
    // the default material's index.
    int BuildTriangleWords(const Scene& scene, int first, int end);
    void SetTriangleFlags(int flags);
    void FinishNormals(int flags);
    void BuildTriangleFrames(const Scene& scene, int first, int end);
    void EndArrays();
    virtual void Attach(RTCScene rtcScene, RaytraceImpl* renderer);
    virtual void FinishArrays() {}
    // True when some triangle's front material lets shadow rays through (only such geometry gets
    // the occlusion filter).
    bool transmitsLight = false;

protected:
    // Creates the triangle geometry over the given vertex buffer, with the occlusion filter, and
    // attaches it under the mesh's index in the scene.
    void AttachGeometry(RTCScene rtcScene, const Vec3A* vertexBuffer, RTCBuildQuality quality,
                        RaytraceImpl* renderer);

    RTCGeometry geometry = nullptr;
    bool arraysBuilt = false;
};

class StaticMesh : public Mesh {
public:
    void Attach(RTCScene rtcScene, RaytraceImpl* renderer) override;
    bool IsStatic() const override { return true; }
};
