// The generator's working records: one polygon per triangle, cells (charts) of polygons, the
// generator's view of a scene node, and one atlas.
#pragma once

#include "lmgen/LmTypes.h"
#include "qvn/Node.h"
#include "qvn/Texture.h"

#include <cstdint>
#include <memory>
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

struct LmCell {
    bool isGrid = false;
    int width = 0;
    int height = 0;
    int x = -1;  // in the atlas, or inside the group cell, once placed
    int y = -1;
    std::vector<LmPolygon> polygons;
    std::vector<std::unique_ptr<LmCell>> subCells;  // a group cell's small cells
    LmNode* owner = nullptr;
};

struct LmNode {
    qvn::NodePtr node;
    std::vector<std::unique_ptr<LmCell>> cells;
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
