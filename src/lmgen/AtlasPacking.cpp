// Packing of the laid-out cells into atlases, node splitting and the light-map coordinates.
#include "base/Check.h"
#include "base/WorkerPool.h"
#include "lmgen/LmGen.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <map>

namespace lmgen {

// Replaces each node's cell list: cells wider or taller than 8 pass through unchanged, and the
// rest are packed into 16x16 group cells that carry them as sub-cells, with positions inside the
// group. The pass runs from largest to smallest area, so the big cells keep descending-area order
// and each group is appended where it fills, the last one at the end; a 9x1 cell (area 9) can
// therefore come after a group of 8x8 cells.
void LmGen::SortAndGroupCells() {
    // Every node's cells are grouped on their own, the nodes side by side: a group's tree places
    // only that node's small cells and goes once they are placed (the cells keep their places).
    WorkerPool::ParallelFor(Pool(), static_cast<int>(nodes.size()), [&](int index) {
        LmNode* node = nodes[static_cast<size_t>(index)].get();
        BinNodePool groupNodes;
        auto& cells = node->cells;
        std::sort(cells.begin(), cells.end(),
                  [](const auto& a, const auto& b) { return a->width * a->height < b->width * b->height; });
        std::vector<std::unique_ptr<LmCell>> result;
        std::unique_ptr<LmCell> group;
        BinNode* groupRoot = nullptr;
        const auto open = [&] {
            group = std::make_unique<LmCell>();
            group->width = group->height = 16;
            group->owner = node;
            groupRoot = groupNodes.Allocate(0, 0, 16, 16);
        };
        for (size_t i = cells.size(); i-- > 0;) {
            auto& cell = cells[i];
            if (cell->width > 8 || cell->height > 8) {
                result.push_back(std::move(cell));
                continue;
            }
            int out[2];
            if (!group)
                open();
            // Insert fails only when the group is full; the cell then goes into a fresh group, and
            // a cell of at most 8x8 always fits an empty 16x16 root.
            if (!groupRoot->Insert(cell.get(), out, groupNodes)) {
                result.push_back(std::move(group));
                open();
                LR_CHECK(groupRoot->Insert(cell.get(), out, groupNodes),
                         "a small cell does not fit a new group");
            }
            group->subCells.push_back(std::move(cell));
        }
        if (group && !group->subCells.empty())
            result.push_back(std::move(group));
        cells = std::move(result);
    });
}

// First fit per node: each node tries the atlases in order and is taken whole by the first that
// holds all its cells, or gets a new atlas. When even a fresh atlas cannot hold them all, the node
// is split at the count that fit: for 10 cells of which 6 fit, cells 0 to 5 stay in that atlas and
// cells 6 to 9 become nodes[i+1], which the loop, reading nodes.size() afresh, packs next from
// atlas 0.
void LmGen::PackLightMaps() {
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (size_t b = 0;; ++b) {
            bool fresh = false;
            if (b == lightMaps.size()) {
                lightMaps.emplace_back();
                lightMaps.back().root = binNodePool_->Allocate(0, 0, lightMapAtlasSize, lightMapAtlasSize);
                fresh = true;
            }
            LmLightMap& atlas = lightMaps[b];
            // Records this attempt's placements so a failed attempt can be undone in reverse.
            atlas.commands.clear();
            LmNode* node = nodes[i].get();
            size_t placed = 0;
            for (; placed < node->cells.size(); ++placed) {
                int out[2];
                BinNode* at = atlas.root->Insert(node->cells[placed].get(), out, *binNodePool_);
                if (!at)
                    break;
                atlas.commands.push_back({at, out[0], out[1]});
            }
            if (placed == node->cells.size()) {
                atlas.nodes.push_back(node);
                break;
            }
            if (!fresh) {
                // Leave the atlas exactly as it was before this node.
                for (auto it = atlas.commands.rbegin(); it != atlas.commands.rend(); ++it)
                    it->node->Undo(it->width, it->height, *binNodePool_);
                atlas.commands.clear();
                continue;
            }
            // With nothing placed in a fresh atlas, the first cell alone exceeds the atlas, and
            // splitting off zero cells would repeat the same node forever.
            LR_CHECK(placed > 0, "a cell is larger than an atlas");
            SplitNode(i, placed);
            atlas.nodes.push_back(nodes[i].get());
            break;
        }
    }
}

// Replaces node nodeIndex by two: part 0 takes cells [0, placedCount) and part 1 the rest. Each
// part gets a new scene node with the source's name, transform, flags and sourceNode, whose
// geometry is rebuilt from its own cells' polygons only, de-indexed and grouped by material; both
// parts then take the source's place in the scene's list and in nodes.
void LmGen::SplitNode(size_t nodeIndex, size_t placedCount) {
    LmNode& old = *nodes[nodeIndex];
    const qvn::NodePtr source = old.node;
    std::unique_ptr<LmNode> parts[2];
    for (int p = 0; p < 2; ++p) {
        auto part = std::make_unique<LmNode>();
        part->polygons = old.polygons;
        const size_t from = p == 0 ? 0 : placedCount;
        const size_t to = p == 0 ? placedCount : old.cells.size();
        for (size_t c = from; c < to; ++c)
            part->cells.push_back(std::move(old.cells[c]));

        // Polygons by material number, each cell's and sub-cell's in order.
        std::map<unsigned, std::vector<LmPolygon*>> byMaterial;
        for (auto& cell : part->cells) {
            // WriteCellTexcoords follows the owner to the node whose light-map vertices it writes,
            // so it must point at the new part.
            cell->owner = part.get();
            for (auto& poly : cell->polygons)
                byMaterial[poly.material].push_back(&poly);
            for (auto& sub : cell->subCells) {
                sub->owner = part.get();
                for (auto& poly : sub->polygons)
                    byMaterial[poly.material].push_back(&poly);
            }
        }

        auto object = boost::make_shared<qvn::Object>();
        auto node = boost::make_shared<qvn::Node>(source->name);
        node->SetObject(object, source->transform);
        node->flags = source->flags;
        node->sourceNode = source->sourceNode;
        const auto& oldRenderables = source->object->renderables;
        for (auto& group : byMaterial) {
            // Named copies: a lambda may not capture a structured binding before C++20 in clang.
            const auto material = group.first;
            auto& polygons = group.second;
            std::vector<qvn::Vertex> vertices;
            std::vector<uint16_t> indices;
            const auto flush = [&] {
                if (!vertices.empty())
                    object->AddRenderable(qvn::Renderable::kSurface, vertices, indices, materials[material]);
                vertices.clear();
                indices.clear();
            };
            // Each polygon adds exactly three vertices, and the bound keeps every index at most
            // 65535: at 65533 vertices a triangle still takes 65533 to 65535, at 65534 the group
            // is flushed first.
            for (LmPolygon* poly : polygons) {
                // 16-bit indices: a large group continues in another renderable of the same material.
                if (vertices.size() + 3 > 65536)
                    flush();
                const auto& from = oldRenderables.at(poly->renderable).vertices;
                for (int j = 0; j < 3; ++j) {
                    vertices.push_back(from.at(poly->indices[j]));
                    // The polygon now refers to its own copy in the new object, which the texcoord
                    // writing indexes.
                    poly->indices[j] = static_cast<uint16_t>(vertices.size() - 1);
                    indices.push_back(poly->indices[j]);
                }
                // The current count is the index the pending renderable gets at its flush, since
                // each flush appends exactly one.
                poly->renderable = static_cast<uint32_t>(object->renderables.size());
            }
            flush();
        }
        node->lightMapVertices.resize(object->renderables.size());
        for (size_t r = 0; r < object->renderables.size(); ++r)
            node->lightMapVertices[r].resize(object->renderables[r].vertices.size());
        part->node = node;
        parts[p] = std::move(part);
    }

    auto& sceneNodes = scene->nodes;
    auto at = std::find(sceneNodes.begin(), sceneNodes.end(), source);
    LR_CHECK(at != sceneNodes.end(), "a split node is not in the scene");
    *at = parts[0]->node;
    sceneNodes.insert(at + 1, parts[1]->node);

    nodes[nodeIndex] = std::move(parts[0]);
    nodes.insert(nodes.begin() + nodeIndex + 1, std::move(parts[1]));
}

// Turns atlas placements into light-map coordinates. Sub-cell positions are relative to their
// group until the walk adds the group's position; grid cells get nothing written. Clearing root
// afterwards makes a repeat call skip the atlas instead of offsetting the sub-cells a second time.
void LmGen::AssignTexcoords() {
    // The walk places the sub-cells; then every cell writes the corners of its own polygons, which
    // no other cell shares (the renderables are de-indexed), so the cells are written side by side.
    std::vector<LmCell*> cells;
    for (auto& atlas : lightMaps) {
        if (!atlas.root)
            continue;
        atlas.root->Walk([&](BinNode& bin) {
            LmCell* cell = bin.cell;
            if (!cell)
                return;
            if (!cell->subCells.empty()) {
                for (auto& sub : cell->subCells) {
                    sub->x += cell->x;
                    sub->y += cell->y;
                    if (!sub->isGrid)
                        cells.push_back(sub.get());
                }
            } else if (!cell->isGrid) {
                cells.push_back(cell);
            }
        });
        atlas.root = nullptr;
    }
    constexpr size_t kRange = 64;
    // Cells are handed out in ranges of 64: 130 cells make three tasks of 64, 64 and 2.
    WorkerPool::ParallelFor(Pool(), static_cast<int>((cells.size() + kRange - 1) / kRange), [&](int range) {
        const size_t begin = static_cast<size_t>(range) * kRange,
                     end = std::min(begin + kRange, cells.size());
        for (size_t i = begin; i < end; ++i)
            WriteCellTexcoords(*cells[i]);
    });
}

// Each corner's chart point moves by the cell's atlas position and maps to its texel centre, with
// v flipped; for an atlas of 1024, a corner at (10, 10) gives u = 10.5 / 1024 ≈ 0.0103 and v ≈
// 0.9897. The vertex colour is reset to zero.
void LmGen::WriteCellTexcoords(LmCell& cell) {
    auto& lists = cell.owner->node->lightMapVertices;
    for (auto& poly : cell.polygons) {
        LR_CHECK(poly.renderable < lists.size(), "a polygon names a renderable its node lacks");
        auto& list = lists[poly.renderable];
        for (int j = 0; j < 3; ++j) {
            // The chart is moved in place, so a cell must be written only once.
            poly.chart[j] += Vector2f(static_cast<float>(cell.x), static_cast<float>(cell.y));
            LR_CHECK(poly.indices[j] < list.size(), "a polygon's corner lies outside its light-map vertices");
            qvn::LightMapVertex& v = list[poly.indices[j]];
            v.color[0] = v.color[1] = v.color[2] = 0;
            v.lmCoord[0] = (poly.chart[j].x() + 0.5f) / lightMapAtlasSize;
            v.lmCoord[1] = 1 - (poly.chart[j].y() + 0.5f) / lightMapAtlasSize;
        }
    }
}

// Drops the atlases and the node wrappers; the scene nodes that SplitNode built stay in the
// scene's list.
void LmGen::ReleaseLightMaps() {
    lightMaps.clear();
    nodes.clear();
}

}  // namespace lmgen
