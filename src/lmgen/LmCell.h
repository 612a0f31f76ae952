// The generator's working records: one polygon per triangle, cells (charts) of polygons, the
// generator's view of a scene node, and one atlas.
#pragma once

#include "base/LargeArrayAllocator.h"
#include "lmgen/LmTypes.h"
#include "qvn/Node.h"
#include "qvn/Texture.h"

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

namespace lmgen {

struct LmNode;
struct BinNode;

struct LmPolygon {
    uint32_t renderable = 0;   // index of the renderable in its node's object
    uint16_t indices[3] = {};  // the corners' vertex indices in that renderable
    uint32_t material = 0;     // material number
    Vector3f positions[3];     // world space
    Vector3f normals[3];       // through the normal matrix, not renormalised
    float area = 0;            // of the untransformed triangle
    Vector3f faceNormal = Vector3f::Zero();
    // Chart coordinates: relative to the cell once laid out, atlas texels after packing.
    Vector2f chart[3] = {Vector2f::Zero(), Vector2f::Zero(), Vector2f::Zero()};

    LmPolygon() = default;
    LmPolygon(unsigned renderable, const uint16_t* indices, unsigned material, const Vector3f* positions,
              const Vector3f* normals, const Affine3f& transform, const Matrix3f& normalMatrix);
};

// A node's polygons, chart by chart, in one block: the cells view ranges of it. A scene has a
// million polygons or more, and a block per cell (or the node's polygons written once in triangle
// order and again in chart order) faulted in fresh 4 KiB pages at every first bake; the blocks
// come from shared huge-page regions instead. Its polygons are left unset until constructed.
class LmPolygonBlock {
public:
    explicit LmPolygonBlock(size_t count) { slots_.resize(count); }
    LmPolygonBlock(const LmPolygonBlock&) = delete;
    LmPolygonBlock& operator=(const LmPolygonBlock&) = delete;

    size_t size() const { return slots_.size(); }
    // Polygons need no destructor: the block ends its polygons' lives by going.
    LmPolygon* data() { return std::launder(reinterpret_cast<LmPolygon*>(slots_.data())); }

private:
    static_assert(std::is_trivially_destructible_v<LmPolygon>);
    struct Slot {
        alignas(LmPolygon) unsigned char bytes[sizeof(LmPolygon)];
    };
    std::vector<Slot, LargeArrayAllocator<Slot, SharedRegionBlocks>> slots_;
};

struct LmCell {
    bool isGrid = false;
    int width = 0;
    int height = 0;
    int x = -1;  // in the atlas, or inside the group cell, once placed
    int y = -1;
    // A range of its node's block (or of the caller's polygons).
    std::span<LmPolygon> polygons;
    std::vector<std::unique_ptr<LmCell>> subCells;  // a group cell's small cells
    LmNode* owner = nullptr;
};

struct LmNode {
    qvn::NodePtr node;
    std::vector<std::unique_ptr<LmCell>> cells;
    // Where its cells' polygons lie: shared with the other part when packing splits the node.
    std::shared_ptr<LmPolygonBlock> polygons;
};

// The undo record of one placement in an atlas's tree.
struct BinCommand {
    BinNode* node = nullptr;
    int width = 0;
    int height = 0;
};

struct LmLightMap {
    std::vector<LmNode*> nodes;  // placed here, in placement order
    BinNode* root = nullptr;
    std::vector<BinCommand> commands;
    qvn::TexturePtr texture;
};

}  // namespace lmgen
