// The bridge between the renderer and the light-map generator: converts the renderer's static
// meshes, materials, light-emitting meshes and camera into a scene graph, runs the generator on it
// and copies the atlases and per-corner light-map coordinates and colours back into the renderer.
#pragma once

#include "lm/LmTypes.h"
#include "qvn/Material.h"
#include "qvn/Node.h"
#include "qvn/Scene.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class RaytraceImpl;
class Scene;
struct Material;

namespace lightmap {

// One converted triangle: where it went in the scene graph and where it came from.
struct LightMapTriangleRef {
    qvn::Node* node = nullptr;  // the node made for the triangle's chunk (not owned)
    int renderableIndex = 0;    // the material group in the node's object
    int triangleInRenderable = 0;
    qvn::MaterialPtr material;
    int meshIndex = 0;
    int triangleIndex = 0;
};

class LightMapGenerator {
public:
    // Triangles per converted node.
    static constexpr int kChunkTriangles = 1000;
    // The renderer samples light maps half a texel off the generator's coordinates.
    static constexpr float kTexcoordOffset = 1.0f / 4096.0f;
    // Sky colours the generator's ambient term reads: 181 elevations x 361 azimuths.
    static constexpr size_t kSkyColorCount = 181 * 361;

    LightMapGenerator() = default;
    virtual ~LightMapGenerator();
    LightMapGenerator(const LightMapGenerator&) = delete;
    LightMapGenerator& operator=(const LightMapGenerator&) = delete;

    // The whole run. Nothing reaches the renderer when cancel is set once the generator returns.
    // Any exception leaves with the renderer's light maps released (none half-written).
    void Generate(RaytraceImpl& renderer, const lm::LmProgressCallback& progress, float meshSize,
                  const std::atomic<bool>& cancel);
    qvn::ScenePtr BuildScene(RaytraceImpl& renderer);
    static boost::shared_ptr<qvn::DefaultMaterial> ConvertMaterial(const Material& material);
    void CopyLightMapTriangles(size_t& nodeCursor, size_t& refCursor);
    void MatchLightMapTriangles(size_t& nodeCursor, size_t& refCursor);
    void EstimateMemory(RaytraceImpl& renderer, size_t* lightMapBytes, size_t* textureBytes,
                        size_t* geometryBytes, float meshSize);
    // Writes a float image as a PNG named name into folder; false (and nothing written) without a
    // folder or when the file cannot be written.
    static bool DumpImage(const std::string& folder, const std::wstring& name, int width, int height,
                          const float* pixels, float scale, float offset);

    // Seams for tests: the embree device (the renderer's process-wide one by default), the
    // lighting's worker count (0: one per hardware thread), and a call right after the generator
    // returns, before the cancel request is looked at.
    void SetWorkerCount(int count) { workerCount_ = count; }
    std::function<void()> generatorReturned;
    // The scene graph of the last conversion (as the generator left it once it has run).
    const qvn::ScenePtr& convertedScene() const { return qscene_; }

    ::Scene* scene = nullptr;
    std::vector<LightMapTriangleRef> triangleRefs;
    std::map<qvn::Texture*, int> lightMapIndexOf;
    std::map<int, boost::shared_ptr<qvn::DefaultMaterial>> materialCache;

private:
    void CopyBack();
    // Writes corner light-map data of one triangle (sizes the mesh's arrays on first use).
    void WriteTriangle(const LightMapTriangleRef& ref, const qvn::LightMapVertex* corners, int lightMap);
    int LightMapIndex(const qvn::Node& node) const;

    qvn::ScenePtr qscene_;
    int workerCount_ = 0;
};

}  // namespace lightmap
