#include "TestScenes.h"
#include "lmgen/LmGen.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

namespace lmgen {
namespace {

using test::AddNode;
using test::MakeMaterial;
using test::Quad;

// A node of the generator's list holding cells of the given sizes (no polygons).
LmNode& AddCells(LmGen& gen, const std::vector<std::pair<int, int>>& sizes) {
    auto node = std::make_unique<LmNode>();
    for (const auto& [w, h] : sizes) {
        auto cell = std::make_unique<LmCell>();
        cell->width = w;
        cell->height = h;
        cell->owner = node.get();
        node->cells.push_back(std::move(cell));
    }
    gen.nodes.push_back(std::move(node));
    return *gen.nodes.back();
}

int CountGroups(const LmNode& node) {
    int groups = 0;
    for (const auto& c : node.cells)
        groups += !c->subCells.empty();
    return groups;
}

TEST(AtlasPacking, SmallCellsAreGatheredInto16x16Groups) {
    struct Case {
        int w, h, count;
        size_t cells;  // after grouping
        int groups;
    };
    const Case cases[] = {
        {9, 3, 5, 5, 0},   // wider than 8: never grouped
        {8, 8, 8, 2, 2},   // four to a group
        {6, 6, 10, 3, 3},  // the group tree leaves strips 4 wide: four per group
    };
    for (const Case& k : cases) {
        LmGen gen;
        gen.CreateBinNodePool();
        LmNode& node = AddCells(gen, std::vector<std::pair<int, int>>(k.count, {k.w, k.h}));
        gen.SortAndGroupCells();
        EXPECT_EQ(node.cells.size(), k.cells) << k.w;
        EXPECT_EQ(CountGroups(node), k.groups) << k.w;
        for (const auto& c : node.cells) {
            if (c->subCells.empty())
                continue;
            EXPECT_EQ(c->width, 16);
            EXPECT_LE(c->subCells.size(), 4u);
            for (const auto& s : c->subCells) {
                EXPECT_GE(s->x, 0);
                EXPECT_LE(s->x + s->width, 16);
                EXPECT_LE(s->y + s->height, 16);
            }
        }
    }
}

using TreeShape = std::vector<std::tuple<int, int, int, int, bool>>;

TreeShape Shape(BinNode* root) {
    TreeShape shape;
    root->Walk([&](BinNode& n) { shape.emplace_back(n.x, n.y, n.width, n.height, n.cell != nullptr); });
    return shape;
}

TEST(AtlasPacking, NodeThatFitsOnlyTheSecondAtlasLeavesTheFirstAsItWas) {
    const std::vector<std::pair<int, int>> full(4, {1000, 1000});
    LmGen reference;
    reference.CreateBinNodePool();
    AddCells(reference, full);
    AddCells(reference, {{1000, 1000}});
    reference.PackLightMaps();

    LmGen gen;
    gen.CreateBinNodePool();
    AddCells(gen, full);
    AddCells(gen, {{1000, 1000}});
    // The small cell fits a strip of the first atlas, the large one does not.
    LmNode& third = AddCells(gen, {{40, 40}, {1000, 1000}});
    gen.PackLightMaps();

    ASSERT_EQ(gen.lightMaps.size(), 2u);
    EXPECT_EQ(Shape(gen.lightMaps[0].root), Shape(reference.lightMaps[0].root));
    EXPECT_EQ(gen.lightMaps[0].nodes.size(), 1u);
    ASSERT_EQ(gen.lightMaps[1].nodes.size(), 2u);
    EXPECT_EQ(gen.lightMaps[1].nodes[1], &third);
    EXPECT_EQ(third.cells[0]->x, 1000);  // beside the second node's cell
}

TEST(AtlasPacking, CellCornerGetsTheTexelCentreOfItsPlacement) {
    auto scene = boost::make_shared<qvn::Scene>();
    auto qnode = AddNode(*scene, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, MakeMaterial());
    qnode->lightMapVertices.assign(1, qvn::LightMapVertexList(3));
    LmNode node;
    node.node = qnode;
    LmCell cell;
    cell.owner = &node;
    cell.x = 100;
    cell.y = 200;
    LmPolygon p;
    p.indices[0] = 0;
    p.indices[1] = 1;
    p.indices[2] = 2;
    p.chart[1] = Vector2f(3, 4);
    cell.polygons = std::span(&p, 1);
    LmGen gen;
    gen.WriteCellTexcoords(cell);
    const auto& v = qnode->lightMapVertices[0];
    EXPECT_FLOAT_EQ(v[0].lmCoord[0], 100.5f / 2048);
    EXPECT_FLOAT_EQ(v[0].lmCoord[1], 1 - 200.5f / 2048);
    EXPECT_FLOAT_EQ(v[1].lmCoord[0], 103.5f / 2048);
    EXPECT_FLOAT_EQ(v[1].lmCoord[1], 1 - 204.5f / 2048);
}

TEST(AtlasPacking, NodeLargerThanAnAtlasIsSplitIntoTwoSceneNodes) {
    auto scene = boost::make_shared<qvn::Scene>();
    std::vector<Vector3f> corners;
    // Five parallel planes of 2046 x 2046 units: five cells of 1023 x 1023 texels; an atlas takes four.
    for (int i = 0; i < 5; ++i) {
        const float z = 10.0f * i;
        const auto q = Quad({0, 0, z}, {2046, 0, z}, {2046, 2046, z}, {0, 2046, z});
        corners.insert(corners.end(), q.begin(), q.end());
    }
    auto original = AddNode(*scene, corners, MakeMaterial());
    LmGen gen;
    gen.scene = scene;
    gen.texelSize = 2;
    gen.CollectMaterials();
    gen.PrepareNodes();
    gen.LayoutCells();
    gen.CreateBinNodePool();
    gen.SortAndGroupCells();
    gen.PackLightMaps();
    gen.AssignTexcoords();
    gen.DestroyBinNodePool();

    ASSERT_EQ(scene->nodes.size(), 2u);
    EXPECT_EQ(gen.lightMaps.size(), 2u);
    size_t triangles = 0;
    for (const auto& node : scene->nodes) {
        EXPECT_EQ(node->sourceNode, original.get());
        ASSERT_EQ(node->lightMapVertices.size(), node->object->renderables.size());
        for (size_t r = 0; r < node->object->renderables.size(); ++r) {
            const auto& rd = node->object->renderables[r];
            triangles += rd.indices.size() / 3;
            ASSERT_EQ(node->lightMapVertices[r].size(), rd.vertices.size());
            for (const auto& v : node->lightMapVertices[r]) {
                EXPECT_GT(v.lmCoord[0], 0);
                EXPECT_LT(v.lmCoord[0], 1);
            }
        }
    }
    EXPECT_EQ(triangles, 10u);
    EXPECT_EQ(scene->nodes[0]->object->renderables[0].indices.size(), 24u);  // four planes
}

// The free leaf a cell must go to: the first in walk order that is wide and high enough.
BinNode* FirstFit(BinNode* root, const LmCell& cell) {
    BinNode* first = nullptr;
    root->Walk([&](BinNode& n) {
        if (!first && !n.cell && !n.left && !n.right && n.width >= cell.width && n.height >= cell.height)
            first = &n;
    });
    return first;
}

TEST(AtlasPacking, PlacementSkipsOnlySubtreesWithoutRoomAlsoAfterUndos) {
    // Random cells into one atlas; now and then the last few placements are taken back, as a node
    // that does not fit is. Every insert must land where a walk over all leaves finds room first.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> side(1, 300), undoCount(0, 6);
    BinNodePool pool;
    BinNode* root = pool.Allocate(0, 0, lightMapAtlasSize, lightMapAtlasSize);
    std::vector<std::unique_ptr<LmCell>> cells;
    std::vector<BinCommand> placed;
    int inserts = 0, misses = 0;
    for (int step = 0; step < 600; ++step) {
        if (step % 10 == 9) {
            for (int k = undoCount(random); k > 0 && !placed.empty(); --k) {
                placed.back().node->Undo(placed.back().width, placed.back().height, pool);
                placed.pop_back();
            }
        }
        auto cell = std::make_unique<LmCell>();
        cell->width = side(random);
        cell->height = side(random);
        BinNode* expected = FirstFit(root, *cell);
        int out[2];
        BinNode* at = root->Insert(cell.get(), out, pool);
        ASSERT_EQ(at, expected) << "step " << step;
        ++inserts;
        if (!at) {
            ++misses;
            continue;
        }
        EXPECT_EQ(cell->x, at->x);
        EXPECT_EQ(cell->y, at->y);
        placed.push_back({at, out[0], out[1]});
        cells.push_back(std::move(cell));
    }
    // Both outcomes were exercised: the atlas filled up, and cells were still placed.
    EXPECT_GT(misses, 50);
    EXPECT_GT(inserts - misses, 100);
}

TEST(AtlasPacking, FreeRoomNeverMissesALeafAndIsExactWhileItsStepsSuffice) {
    // The room of random free leaves, joined one leaf at a time as the tree joins its subtrees.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> side(1, 64);
    int exactCases = 0;
    for (int leafCount : {1, 2, 3, 5, 9, 40}) {
        for (int trial = 0; trial < 50; ++trial) {
            std::vector<std::pair<int, int>> leaves;
            FreeRoom room;
            // Exact while no union so far had more steps than it keeps: the most leaves within no
            // other leaf (duplicates counted) among the leaves of any union.
            size_t mostCorners = 0;
            for (int i = 0; i < leafCount; ++i) {
                leaves.emplace_back(side(random), side(random));
                room = FreeRoom::Union(room, FreeRoom::Of(leaves.back().first, leaves.back().second));
                size_t corners = 0;
                for (const auto& [w, h] : leaves) {
                    bool within = false;
                    for (const auto& [ow, oh] : leaves)
                        within |= ow >= w && oh >= h && (ow != w || oh != h);
                    corners += !within;
                }
                mostCorners = std::max(mostCorners, corners);
            }
            ASSERT_LE(room.count, FreeRoom::kSteps);
            const bool exact = mostCorners <= size_t(FreeRoom::kSteps);
            exactCases += exact;
            for (int w = 1; w <= 65; ++w) {
                for (int h = 1; h <= 65; ++h) {
                    bool leafFits = false;
                    for (const auto& [lw, lh] : leaves)
                        leafFits |= lw >= w && lh >= h;
                    if (leafFits) {
                        ASSERT_TRUE(room.Fits(w, h)) << w << " x " << h << " fits a leaf";
                    } else if (exact) {
                        ASSERT_FALSE(room.Fits(w, h)) << w << " x " << h << " fits no leaf";
                    }
                }
            }
        }
    }
    EXPECT_GT(exactCases, 100);
    EXPECT_FALSE(FreeRoom::Of(5, 0).Fits(1, 1));  // a leaf without height has no room
}

}  // namespace
}  // namespace lmgen
