// The light-map generator: lays out every triangle of a scene graph in flat charts, packs the
// charts into square atlases, rasterises them into per-texel positions and normals, lights every
// texel and stores each atlas as a light-map texture on its nodes, with one light-map vertex per
// vertex.
#pragma once

#include "lmgen/BakePhases.h"
#include "lmgen/BinNode.h"
#include "lmgen/LmCell.h"
#include "lmgen/LmTypes.h"
#include "qvn/Material.h"
#include "qvn/Scene.h"

#include <embree3/rtcore.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

class WorkerPool;

namespace lmgen {

class Lighting;
class RasterTarget;

class LmGen {
public:
    LmGen();
    ~LmGen();
    LmGen(const LmGen&) = delete;
    LmGen& operator=(const LmGen&) = delete;

    // The embree device the ray scene is built on (retained while set); required by Generate.
    void SetDevice(RTCDevice device);
    // Workers of the lighting and of the preparation's steps; 0 (the default) means one per
    // hardware thread, at most 32. Any count gives the same light maps.
    void SetWorkerCount(int count);
    // Traces each tile's rays in groups (the default) or one at a time; both give the same texels.
    void SetGroupedRays(bool grouped) { groupedRays_ = grouped; }
    // Folder for the debug images; they are written only when one is set.
    void SetDebugFolder(const std::string& folder) { debugFolder_ = folder; }
    // A pool for the preparation's steps to use instead of one of the generator's own (not owned;
    // kept while set, not used while another caller holds it).
    void SetPool(WorkerPool* pool) { externalPool_ = pool; }
    // Where Generate adds the time of its phases (not owned; none by default).
    void SetPhases(BakePhases* phases) { phases_ = phases; }

    // Modifies the scene in place: de-indexed renderables, split nodes, light maps.
    void Generate(const qvn::ScenePtr& scene, bool useDirectionalLights, bool useAmbientOcclusion,
                  bool floatOutput, const LmProgressCallback& progress, float texelSize,
                  const std::vector<Vector3f>* skyColors);
    // Runs the preparation only (changing the scene as Generate does up to packing).
    void EstimateMemory(const qvn::ScenePtr& scene, size_t* lightMapBytes, size_t* textureBytes,
                        size_t* geometryBytes, float texelSize);

    // Steps of Generate, public so that each can be run on its own.
    void CollectMaterials();
    // The pool the atlases' bin nodes come from, from before packing until the coordinates are written.
    void CreateBinNodePool() { binNodePool_ = std::make_unique<BinNodePool>(); }
    void DestroyBinNodePool() { binNodePool_.reset(); }
    // Turns the scene's kind-0 renderables into polygons and cells (steps 1 to 5 of a node):
    // DeindexRenderables, then BuildNodes.
    void PrepareNodes(size_t* geometryBytes = nullptr);
    // Gives every surface three vertices of its own per triangle (the renderables change in place).
    void DeindexRenderables();
    // The node list: every node's light-map vertices, polygons and cells (the renderables are read).
    void BuildNodes(size_t* geometryBytes = nullptr);
    // Groups polygons (of node's block) into node's cells, reordering them in place chart by chart.
    void BuildCells(LmNode& node, std::span<LmPolygon> polygons);
    void LayoutCells();
    void SortAndGroupCells();
    void PackLightMaps();
    void AssignTexcoords();
    void ComputeLighting();
    // The lighting of the packed scene, sized for the atlases: its materials, lights and the ray
    // scene's arrays (the first Start builds the acceleration structure, if nobody did before).
    std::unique_ptr<Lighting> CreateLighting();
    // The same from the given node list (the scene's as it stood before packing changed it), its
    // buffers and arrays written on pool.
    std::unique_ptr<Lighting> CreateLighting(const std::vector<qvn::NodePtr>& sceneNodes, WorkerPool* pool);
    void ReleaseLightMaps();
    void WriteCellTexcoords(LmCell& cell);
    void RasterizeCell(RasterTarget& target, const LmCell& cell);
    void RasterizeGridCell(RasterTarget& target, LmCell& cell);
    // Rasterises every cell of one atlas: ordinary cells first, then grid cells.
    void RasterizeAtlas(RasterTarget& target, LmLightMap& atlas);
    // Averages uncovered texels of ordinary cells from their covered neighbours. values: three per
    // texel, rows of rowStride values.
    void FillBlankArea(const LmLightMap& atlas, uint8_t* values, size_t rowStride, const int* materialIds);
    void FillBlankArea(const LmLightMap& atlas, float* values, size_t rowStride, const int* materialIds);
    // Builds atlas's texture from the lighting's output and attaches it to the atlas's nodes.
    void FinishAtlas(LmLightMap& atlas, Lighting& lighting);

    // Debug images (written only into the debug folder).
    bool SaveDebugImage(const std::wstring& name, int width, int height, const uint8_t* bgra);
    void DumpCellLayout();
    void DumpFloat4Image(const std::wstring& name, int width, int height, const float* pixels, float scale,
                         float offset);
    void DumpFloat3Image(const std::wstring& name, int width, int height, const float* pixels, float scale,
                         float offset);
    void DumpTwoPlaneImage(const std::wstring& name, int width, int height, const float* first,
                           const float* second, float scale, float offset);

    // State, readable for the callers and the tests.
    std::vector<LmLightMap> lightMaps;
    std::map<qvn::MaterialPtr, unsigned> materialIndex;
    std::vector<qvn::MaterialPtr> materials;
    qvn::ScenePtr scene;
    float texelSize = 2.0f;
    bool useDirectionalLights = true;
    bool useAmbientOcclusion = true;
    bool floatOutput = false;
    LmProgressCallback progress;
    std::vector<Vector3f> skyColors;
    // The node list (nodes with polygons), in scene order until packing splits some.
    std::vector<std::unique_ptr<LmNode>> nodes;

private:
    struct EarlyLighting;
    // Makes the lighting and builds its ray scene on a thread and workers of its own, from the
    // scene's nodes as they stand once de-indexed (none when no surface has a triangle).
    void StartEarlyLighting(EarlyLighting& early);
    // Lights every atlas with the early lighting when packing left the scene's nodes as they were,
    // or else with one made from the packed scene.
    void ComputeLighting(EarlyLighting* early);
    // Splits nodes[nodeIndex] into a part of its first placedCount cells and one of the rest.
    void SplitNode(size_t nodeIndex, size_t placedCount);
    void LayoutCell(LmNode& node, size_t cellIndex);

    double* Phase(double BakePhases::*phase) { return phases_ ? &(phases_->*phase) : nullptr; }
    // The pool the preparation's steps share their nodes and ranges out on (its workers keep
    // denormals as the caller does, so that any share gives the same numbers); null for one worker.
    WorkerPool* Pool();

    RTCDevice device_ = nullptr;
    BakePhases* phases_ = nullptr;
    std::unique_ptr<WorkerPool> pool_;
    // The early lighting's: the preparation's steps hold the other meanwhile.
    std::unique_ptr<WorkerPool> earlyPool_;
    WorkerPool* externalPool_ = nullptr;
    int workerCount_ = 0;
    bool groupedRays_ = true;
    std::string debugFolder_;
    std::unique_ptr<BinNodePool> binNodePool_;
};

}  // namespace lmgen
