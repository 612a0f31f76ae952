#pragma once

#include "base/VectorTypes.h"
#include "render/RenderArray.h"

#include <embree3/rtcore.h>

#include <cstdint>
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

// One attribute of a mesh's vertices, read where it is stored: `stride` floats from one vertex to
// the next, `count` vertices.
struct VertexAttribute {
    const float* base = nullptr;
    size_t stride = 0;
    size_t count = 0;

    const float* operator[](size_t vertex) const { return base + vertex * stride; }
    Vec3 Vector(size_t vertex) const {
        const float* p = (*this)[vertex];
        return {p[0], p[1], p[2]};
    }
    TexCoord Coord(size_t vertex) const {
        const float* p = (*this)[vertex];
        return {p[0], p[1]};
    }
};

// Uploaded geometry of one static mesh or billboard. Scene input fills the vertex records and the
// raw face arrays; the scene build adds the per-triangle arrays that shading and ray queries read
// and enters the mesh into the ray-tracing scene as one triangle geometry.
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

    // Where shading and ray queries read the vertices (a billboard's turned ones).
    virtual VertexAttribute Positions() const { return RecordAttribute(0); }
    virtual VertexAttribute Normals() const { return RecordAttribute(3); }
    // side 0 front, 1 back
    VertexAttribute Texcoords(int side) const { return RecordAttribute(6 + 2 * side); }
    std::vector<TexCoord>& GetLightMapTexcoords() { return lightMapTexcoords; }
    std::vector<Vec3A>& GetLightMapColors() { return lightMapColors; }

    std::vector<TexCoord> lightMapTexcoords;  // three per triangle
    std::vector<Vec3A> lightMapColors;        // three per triangle
    int vertexCount = 0;
    int triangleCount = 0;
    RTCScene rtcScene = nullptr;
    // The uploaded vertices as ModelVertex records of kVertexFloats floats, in the form the upload
    // leaves them: numbers finite, normals unit or zero. The build gives zero normals their faces'
    // normal in place; from then on shading and embree read the records where they are (embree
    // takes the positions with a 40-byte stride), so the build copies no vertex. In 2 MiB pages,
    // so that the upload faults them in a few large pages.
    static constexpr size_t kVertexFloats = 10;
    RenderArray<float> vertices;
    bool missingNormals = false;  // some normal is zero: the build fills it in
    std::vector<int> rawIndices;
    std::vector<int> rawMaterials;
    std::vector<int> indices;            // 3 per triangle
    RenderArray<int> triangleMaterials;  // material word per triangle
    // Where the triangles mix material words, the mesh's distinct words (ascending, at most
    // kMaxPaletteWords) and each triangle's slot among them: the first preview reads a hit's
    // material from a byte per triangle, a quarter of the memory of the words, so that fewer of
    // its hits wait for memory. Both empty for a mesh of one word or of more words.
    static constexpr size_t kMaxPaletteWords = 256;
    std::vector<int> materialPalette;
    RenderArray<uint8_t> materialSlots;
    std::vector<int> lightMapIndex;  // per triangle, into Scene::lightMaps
    // 12 per triangle: front u, front v, back u, back v directions; empty when no side of the mesh
    // is bump-mapped (a textured material with a bump strength of at least 0.001).
    RenderArray<float> tangentFrames;
    // 2 per triangle: front, back; empty when no side of the mesh is textured.
    RenderArray<float> texelDensity;
    int geomID = -1;
    unsigned sceneIndex = 0;  // position in Scene::meshes, set by Scene::Build; the geometry ID

    // Scene::Build turns the raw arrays into the render arrays in steps, so that one big mesh
    // keeps all workers busy as well as many small ones:
    //  1. BeginArrays (false when the arrays are already built) sizes the arrays, entries unset.
    //  2. BuildTriangleWords over any split of the triangle range, then SetTriangleFlags with all
    //     their flags ORed together, then SetMaterialPalette with all their distinct words.
    //  3. FinishNormals over any split of the vertex range (each range once), BuildTriangleFrames
    //     and BuildMaterialSlots over any split of the triangle range, in any order; the frames read
    //     no normal.
    //  4. Attach enters the mesh into the ray-tracing scene (under sceneIndex), then FinishArrays,
    //     after every FinishNormals; the frames and slots may still be in the making (they write
    //     only their own arrays).
    // EndArrays frees the raw arrays at any point after step 2 (the scene build runs it beside
    // embree's build).
    // Range steps write only their own entries.
    static constexpr int kTextured = 1, kBumpMapped = 2, kTransmits = 4, kDefaultMaterial = 8,
                         kMixedWords = 16;
    bool BeginArrays();
    // Material words resolved against the scene's materials; kDefaultMaterial when some face took
    // the default material's index, kMixedWords when some word differs from the first triangle's.
    // The range's distinct words are added to `words` (unordered), up to one past
    // kMaxPaletteWords.
    int BuildTriangleWords(const Scene& scene, int first, int end, std::vector<int>& words);
    void SetTriangleFlags(int flags);
    // With the distinct words of all ranges (repeats allowed): a mesh that mixes at most
    // kMaxPaletteWords words gets its palette and room for its slots.
    void SetMaterialPalette(std::vector<int> words);
    void BuildMaterialSlots(int first, int end);
    // Fills the missing normals of vertices [first, end); the same normals for any split.
    void FinishNormals(int first, int end);
    void BuildTriangleFrames(const Scene& scene, int first, int end);
    void EndArrays();
    virtual void Attach(RTCScene rtcScene, RaytraceImpl* renderer);
    virtual void FinishArrays() {}
    // True when some triangle's front material lets shadow rays through (only such geometry gets
    // the occlusion filter).
    bool transmitsLight = false;
    // Every triangle has the first triangle's material word: shading reads that one word and no
    // other, as meshes are mostly made of one material.
    bool oneMaterialWord = false;

protected:
    // Creates the triangle geometry over the given positions, with the occlusion filter, and
    // attaches it under the mesh's index in the scene.
    void AttachGeometry(RTCScene rtcScene, const VertexAttribute& positions, RTCBuildQuality quality,
                        RaytraceImpl* renderer);
    VertexAttribute RecordAttribute(size_t offset) const {
        if (vertices.empty())
            return {};
        return {vertices.data() + offset, kVertexFloats, vertices.size() / kVertexFloats};
    }

    RTCGeometry geometry = nullptr;
    bool arraysBuilt = false;
};

class StaticMesh : public Mesh {
public:
    void Attach(RTCScene rtcScene, RaytraceImpl* renderer) override;
    bool IsStatic() const override { return true; }
};
