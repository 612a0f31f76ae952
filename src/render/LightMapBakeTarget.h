#pragma once

// What a light-map bake reads of a renderer object and what it hands back: the bake's only door
// into the renderer, which implements it. The input points into the renderer's scene; it stays
// valid while the bake runs, because the owner stops the renderer before a bake and changes no
// scene until the bake has handed its maps over or given up. The renderer alone owns (and
// releases) the light maps it is handed.

#include "base/VectorTypes.h"
#include "render/Mesh.h"
#include "records/Camera.h"
#include "records/RenderingSettings.h"

#include <embree3/rtcore.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// A per-vertex attribute: the floats of vertex i start at base + i * stride.
struct BakeAttribute {
    const float* base = nullptr;
    size_t stride = 0;
    size_t count = 0;

    const float* operator[](size_t vertex) const { return base + vertex * stride; }
};

struct BakeMesh {
    bool isStatic = true;  // billboards turn with the camera: they and every mesh after them get none
    int vertexCount = 0;
    int triangleCount = 0;
    BakeAttribute positions, normals, texcoords;  // texcoords: the front side's
    std::span<const int> indices;                 // 3 per triangle
    std::span<const int> triangleMaterials;       // per triangle: front index low 16 bits, back high
};

// Level 0 of a material's texture; pixels null when the material has none.
struct BakeTexture {
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    const uint8_t* pixels = nullptr;
    bool transparent = false;
};

struct BakeMaterial {
    float ambient[3] = {0.0f, 0.0f, 0.0f};
    float diffuse[3] = {0.0f, 0.0f, 0.0f};
    float specular[3] = {0.0f, 0.0f, 0.0f};
    float diffuseFactor = 0.0f;
    float specularFactor = 0.0f;
    float opacity = 1.0f;
    bool hasTexture = false;  // the material has a texture with at least one level
    BakeTexture texture;
};

struct BakeLEMLight {
    float colour[3] = {0.0f, 0.0f, 0.0f};
    std::span<const float> vertices;  // x, y, z per point, three points per triangle
    std::span<const float> normals;   // x, y, z per triangle
};

struct LightMapBakeInput {
    RTCDevice device = nullptr;  // the renderer's embree device
    std::vector<BakeMesh> meshes;
    std::vector<BakeMaterial> materials;
    BakeMaterial defaultMaterial;  // what faces with an index beyond materials get
    std::vector<BakeLEMLight> lemLights;
    Vec3 boundsMin, boundsMax;
    Camera camera;     // the requested camera
    Quat orientation;  // of the requested camera
    bool useLEM = false;
    LightFactors lightFactors;
};

// One light map, four bytes per texel.
struct BakedMap {
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    std::shared_ptr<uint8_t[]> pixels;
};

// Light-map data of one mesh: empty, or three corners and one map index per triangle. The corners
// come in the renderer's own layout, so that it takes the arrays over as they are.
struct BakedMesh {
    std::vector<TexCoord> uv;    // three per triangle, in the triangle's light map
    std::vector<Vec3A> colours;  // three per triangle, the corners' baked colours (w zero)
    std::vector<int> lightMap;
};

struct BakedLightMaps {
    std::vector<BakedMap> maps;
    std::vector<BakedMesh> meshes;  // in the order of LightMapBakeInput::meshes (may be shorter)
    bool includeLEM = false;        // the maps hold the light-emitting meshes' light
};

class LightMapBakeTarget {
public:
    virtual ~LightMapBakeTarget() = default;

    // Waits until the scene stands (textures decoded, ray-tracing scene built), then describes
    // it. Waits on file I/O: the bake's thread only. After AbandonBakeInput the wait gives up, and
    // a scene that does not stand yet is described as empty.
    virtual LightMapBakeInput ReadBakeInput() = 0;
    // The bake is cancelled: a ReadBakeInput waiting for the scene gives up. Any thread; waits for
    // nothing.
    virtual void AbandonBakeInput() {}
    // Appends the 181 x 361 sky colours the ambient term reads, blue first.
    virtual void ReadBakeSkyColors(std::vector<Vec3>& colours) = 0;
    // The maps replace the scene's; the renderer owns them from here on.
    virtual void AdoptLightMaps(BakedLightMaps maps) = 0;
};
