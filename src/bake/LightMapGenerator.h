// The bridge between the renderer and the light-map generator: converts the static meshes,
// materials, light-emitting meshes and camera the renderer describes into a scene graph, runs the
// generator on it and hands the atlases and per-corner light-map coordinates and colours back.
#pragma once

#include "base/WorkerPool.h"
#include "lmgen/BakePhases.h"
#include "lmgen/HugePages.h"
#include "lmgen/LmTypes.h"
#include "render/LightMapBakeTarget.h"
#include "qvn/Material.h"
#include "qvn/Node.h"
#include "qvn/Scene.h"

#include <atomic>
#include <compare>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bake {

// One converted triangle: where it went in the scene graph and where it came from.
struct LightMapTriangleRef {
    qvn::Node* node = nullptr;  // the node made for the triangle's chunk (not owned)
    int renderableIndex = 0;    // the material group in the node's object
    int triangleInRenderable = 0;
    const qvn::Material* material = nullptr;  // the group's (owned by the converted scene)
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

    // The whole run. Nothing reaches the target when cancel is set once the generator returns, nor
    // when anything throws (no map half-written).
    void Generate(LightMapBakeTarget& target, const lmgen::LmProgressCallback& progress, float meshSize,
                  const std::atomic<bool>& cancel);
    // Reads the target's input and converts it.
    qvn::ScenePtr BuildScene(LightMapBakeTarget& target);
    // A material with a texture of its own (null when its level cannot be read as four-byte texels),
    // or with the given texture, which other materials may share.
    static boost::shared_ptr<qvn::DefaultMaterial> ConvertMaterial(const BakeMaterial& material);
    static boost::shared_ptr<qvn::DefaultMaterial> ConvertMaterial(const BakeMaterial& material,
                                                                   const qvn::TexturePtr& texture);
    // A copy of the level as a colour texture, or null when it cannot be read as four-byte texels.
    static qvn::TexturePtr ConvertTexture(const BakeTexture& level);
    // The light-map data of triangleRefs[refBegin, refEnd): from the node they were converted into,
    // or found by their corners among the pieces nodes[nodeBegin, nodeEnd) the generator split it
    // into. Several may run at once on distinct triangles.
    void CopyLightMapTriangles(size_t nodeIndex, size_t refBegin, size_t refEnd);
    void MatchLightMapTriangles(size_t nodeBegin, size_t nodeEnd, size_t refBegin, size_t refEnd);
    void EstimateMemory(LightMapBakeTarget& target, size_t* lightMapBytes, size_t* textureBytes,
                        size_t* geometryBytes, float meshSize);
    // Writes a float image as a PNG named name into folder; false (and nothing written) without a
    // folder or when the file cannot be written.
    static bool DumpImage(const std::string& folder, const std::wstring& name, int width, int height,
                          const float* pixels, float scale, float offset);

    // Seams for tests: the worker count of the conversion and the generator (0: one per hardware
    // thread), and a call right after the generator returns, before the cancel request is looked at.
    void SetWorkerCount(int count);
    // Where Generate adds the time of its phases, for the benchmarks (not owned; none by default).
    void SetPhases(lmgen::BakePhases* phases) { phases_ = phases; }
    std::function<void()> generatorReturned;
    // The scene graph of the last conversion (as the generator left it once it has run).
    const qvn::ScenePtr& convertedScene() const { return qscene_; }

    // Sized once and written once per conversion, on huge pages (a million triangles take 40 MB).
    lmgen::UninitialisedVector<LightMapTriangleRef> triangleRefs;
    std::map<qvn::Texture*, int> lightMapIndexOf;
    std::map<int, boost::shared_ptr<qvn::DefaultMaterial>> materialCache;
    // A renderer texture's level as the materials describe it: materials naming the same decoded
    // file share its pixels, and so one converted texture.
    struct TextureKey {
        uintptr_t pixels;  // as a number: pointers to distinct blocks have no order of their own
        int width, height, rowBytes;
        bool transparent;
        static TextureKey Of(const BakeTexture& t) {
            return {reinterpret_cast<uintptr_t>(t.pixels), t.width, t.height, t.rowBytes, t.transparent};
        }
        auto operator<=>(const TextureKey&) const = default;
    };
    std::map<TextureKey, qvn::TexturePtr> textureCache;  // null: the level cannot be read

private:
    // The pool the conversion and the generator's preparation share their work out on; null for
    // one worker.
    WorkerPool* Pool();
    void CopyBack();
    // Converts the materials of keys (ascending, kDefaultMaterialKey for the default) into
    // materialCache, each distinct texture once.
    void ConvertMaterials(const std::vector<int>& keys, WorkerPool* pool);
    // Writes corner light-map data of one triangle into its mesh's arrays (sized beforehand).
    void WriteTriangle(const LightMapTriangleRef& ref, const qvn::LightMapVertex* corners, int lightMap);
    int LightMapIndex(const qvn::Node& node) const;

    LightMapBakeInput input_;  // of the last conversion
    BakedLightMaps baked_;     // filled by the copy-back, then handed over
    qvn::ScenePtr qscene_;
    int workerCount_ = 0;
    lmgen::BakePhases* phases_ = nullptr;
    std::unique_ptr<WorkerPool> pool_;              // the conversion's and the generator's preparation's
    std::unique_ptr<std::atomic<bool>[]> written_;  // per mesh, during the copy-back: a triangle got a map
};

}  // namespace bake
