/*
 * Checks how the generator turns scene triangles into lightmap cells, and the size and chart
 * coordinates each cell gets in texels. Most tests go through Layout, which runs material
 * collection, node preparation and cell layout at texel size 2, then read the cells of gen.nodes.
 * The interleaved-planes test runs only the first two steps and checks how cells split the node's
 * polygon block. The cases cover plain quads, slivers, sparse charts, the 1023-texel clamp, small
 * grid cells, thin walls and degenerate triangles.
 */
#include "TestScenes.h"
#include "lmgen/LmGen.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lmgen {
namespace {

using test::AddNode;
using test::MakeMaterial;
using test::Quad;

// Prepares and lays out the scene's charts at texel size 2.
void Layout(LmGen& gen, const qvn::ScenePtr& scene) {
    // The expected texel counts below come from texel size 2: a 100-unit edge is 50 texel steps,
    // so 51 texel centres.
    gen.scene = scene;
    gen.texelSize = 2;
    // Each step works on what the step before left in gen, so the three calls stay in this order.
    gen.CollectMaterials();
    gen.PrepareNodes();
    gen.LayoutCells();
}

// Used by the sparse and degenerate cases, where a cell must still have a positive size and every
// chart corner must be finite, with no NaN or infinity.
void ExpectFiniteCharts(const LmCell& cell) {
    EXPECT_GT(cell.width, 0);
    EXPECT_GT(cell.height, 0);
    for (const auto& p : cell.polygons)
        for (const auto& c : p.chart)
            EXPECT_TRUE(c.allFinite());
}

TEST(ChartLayout, QuadIsOneCellWhoseCornersSpanItsTexelCentres) {
    auto scene = boost::make_shared<qvn::Scene>();
    AddNode(*scene, Quad({0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}), MakeMaterial());
    LmGen gen;
    Layout(gen, scene);
    ASSERT_EQ(gen.nodes.size(), 1u);
    ASSERT_EQ(gen.nodes[0]->cells.size(), 1u);
    const LmCell& cell = *gen.nodes[0]->cells[0];
    EXPECT_FALSE(cell.isGrid);
    // 100 units at 2 per texel: 50 texel steps, so 51 texel centres.
    EXPECT_EQ(cell.width, 51);
    EXPECT_EQ(cell.height, 51);
    // The quad is two triangles, and both stay in the one cell.
    ASSERT_EQ(cell.polygons.size(), 2u);
    // The second triangle's corners (0,0), (100,100), (0,100) in texels.
    const auto& c = cell.polygons[1].chart;
    EXPECT_NEAR(c[0].x(), 0, 1e-4);
    EXPECT_NEAR(c[0].y(), 0, 1e-4);
    EXPECT_NEAR(c[1].x(), 50, 1e-4);
    EXPECT_NEAR(c[1].y(), 50, 1e-4);
    EXPECT_NEAR(c[2].x(), 0, 1e-4);
    EXPECT_NEAR(c[2].y(), 50, 1e-4);
}

TEST(ChartLayout, SliversMeasuredAlongTheirLongestEdge) {
    struct Case {
        float width;
        bool grid;
        int cellWidth, cellHeight;
    };
    // 10 long at texel size 2: 5 texel steps, 6 texels. 0.01 wide rounds to one texel row (a grid
    // cell of one 2 x 2 block); 0.1 wide to two rows.
    const Case cases[] = {{0.01f, true, 2, 2}, {0.1f, false, 6, 2}};
    // Each case is a right triangle, 10 long along x and k.width across in y.
    for (const Case& k : cases) {
        auto scene = boost::make_shared<qvn::Scene>();
        AddNode(*scene, {{0, 0, 0}, {10, 0, 0}, {0, k.width, 0}}, MakeMaterial());
        LmGen gen;
        Layout(gen, scene);
        ASSERT_EQ(gen.nodes[0]->cells.size(), 1u);
        const LmCell& cell = *gen.nodes[0]->cells[0];
        EXPECT_EQ(cell.isGrid, k.grid) << k.width;
        EXPECT_EQ(cell.width, k.cellWidth) << k.width;
        EXPECT_EQ(cell.height, k.cellHeight) << k.width;
    }
}

TEST(ChartLayout, SparseLShapeIsBrokenIntoOneCellPerTriangle) {
    auto scene = boost::make_shared<qvn::Scene>();
    auto corners = Quad({0, 0, 0}, {100, 0, 0}, {100, 5, 0}, {0, 5, 0});
    const auto arm = Quad({0, 5, 0}, {5, 5, 0}, {5, 100, 0}, {0, 100, 0});
    corners.insert(corners.end(), arm.begin(), arm.end());
    AddNode(*scene, corners, MakeMaterial());
    LmGen gen;
    Layout(gen, scene);
    // 975 of area in a 100 x 100 rectangle: every triangle is a chart of its own.
    const auto& cells = gen.nodes[0]->cells;
    // Two quads make four triangles, so four cells of one polygon each.
    ASSERT_EQ(cells.size(), 4u);
    for (const auto& cell : cells) {
        EXPECT_EQ(cell->polygons.size(), 1u);
        EXPECT_FALSE(cell->isGrid);
        ExpectFiniteCharts(*cell);
    }
}

// Unclamped, 6000 units at 2 per texel would need 3001 texels. The width is cut to 1023 and the
// charts are scaled so the last corner sits at x = 1022. The height of 10 units still gets 5
// steps, so 6 texels: only the long side is reduced.
TEST(ChartLayout, LongChartIsClampedTo1023Texels) {
    auto scene = boost::make_shared<qvn::Scene>();
    AddNode(*scene, Quad({0, 0, 0}, {6000, 0, 0}, {6000, 10, 0}, {0, 10, 0}), MakeMaterial());
    LmGen gen;
    Layout(gen, scene);
    const LmCell& cell = *gen.nodes[0]->cells[0];
    EXPECT_EQ(cell.width, 1023);
    EXPECT_EQ(cell.height, 6);
    float maxX = 0;
    for (const auto& p : cell.polygons)
        for (const auto& c : p.chart)
            maxX = std::max(maxX, c.x());
    EXPECT_NEAR(maxX, 1022, 1e-2);
}

// The five triangles fan around the centre of a unit square, with (0.5, 0) splitting its bottom
// edge. At texel size 2 the whole chart is smaller than one texel.
TEST(ChartLayout, SmallChartOfFiveTrianglesIsA6x6GridCell) {
    auto scene = boost::make_shared<qvn::Scene>();
    const Vector3f c(0.5f, 0.5f, 0);
    const Vector3f ring[] = {{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<Vector3f> corners;
    for (int i = 0; i < 5; ++i)
        corners.insert(corners.end(), {c, ring[i], ring[(i + 1) % 5]});
    AddNode(*scene, corners, MakeMaterial());
    LmGen gen;
    Layout(gen, scene);
    ASSERT_EQ(gen.nodes[0]->cells.size(), 1u);
    const LmCell& cell = *gen.nodes[0]->cells[0];
    EXPECT_TRUE(cell.isGrid);
    EXPECT_EQ(cell.width, 6);  // 2 x ceil(sqrt(4.99))
    EXPECT_EQ(cell.height, 6);
}

// Only CollectMaterials and PrepareNodes run here, so the test sees the cells before any layout.
// The lowest plane (z = 0) holds the triangles with t % 3 == 1, then z = 5 holds t % 3 == 2, then
// z = 10 holds t % 3 == 0. For example, cell 0 must hold t = 1, 4, 7 and so on.
TEST(ChartLayout, InterleavedPlanesBecomeConsecutiveRangesOfTheNodesBlockInTriangleOrder) {
    auto scene = boost::make_shared<qvn::Scene>();
    // Seven triangles on each of three planes (heights 10, 0, 5), in turn.
    const float heights[3] = {10, 0, 5};
    std::vector<Vector3f> corners;
    for (int t = 0; t < 21; ++t) {
        const float x = 3.0f * t, z = heights[t % 3];
        corners.insert(corners.end(), {{x, 0, z}, {x + 1, 0, z}, {x, 1, z}});
    }
    AddNode(*scene, corners, MakeMaterial());
    LmGen gen;
    gen.scene = scene;
    gen.CollectMaterials();
    gen.PrepareNodes();
    ASSERT_EQ(gen.nodes.size(), 1u);
    const LmNode& node = *gen.nodes[0];
    ASSERT_TRUE(node.polygons);
    ASSERT_EQ(node.cells.size(), 3u);
    const LmPolygon* next = node.polygons->data();
    for (size_t c = 0; c < 3; ++c) {
        const auto& polygons = node.cells[c]->polygons;
        ASSERT_EQ(polygons.size(), 7u);
        EXPECT_EQ(polygons.data(), next);  // the cells tile the block, lowest plane first
        next += polygons.size();
        for (size_t i = 0; i < polygons.size(); ++i) {
            // Every polygon whole and on its plane, the plane's triangles in their first order.
            const int t = static_cast<int>(polygons[i].indices[0] / 3);
            EXPECT_EQ(t % 3, (static_cast<int>(c) + 1) % 3) << c << " " << i;
            EXPECT_EQ(polygons[i].positions[0], corners[3 * t]) << c << " " << i;
            EXPECT_EQ(polygons[i].positions[2], corners[3 * t + 2]) << c << " " << i;
            EXPECT_EQ(polygons[i].indices[2], 3 * t + 2);
            if (i > 0) {
                EXPECT_GT(polygons[i].indices[0], polygons[i - 1].indices[0]);
            }
        }
    }
    // The three spans cover the whole block with no gap and nothing left over.
    EXPECT_EQ(next, node.polygons->data() + node.polygons->size());
}

TEST(ChartLayout, TwoFacesOfAThinWallNeverShareACell) {
    auto scene = boost::make_shared<qvn::Scene>();
    // Facing -y at y = 0 and +y at y = 0.05: the same plane key, normals differing only in y.
    auto corners = Quad({0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10});
    const auto back = Quad({10, 0.05f, 0}, {0, 0.05f, 0}, {0, 0.05f, 10}, {10, 0.05f, 10});
    corners.insert(corners.end(), back.begin(), back.end());
    AddNode(*scene, corners, MakeMaterial());
    LmGen gen;
    Layout(gen, scene);
    const auto& cells = gen.nodes[0]->cells;
    ASSERT_EQ(cells.size(), 2u);
    for (const auto& cell : cells) {
        ASSERT_EQ(cell->polygons.size(), 2u);
        // Both polygons of a cell face the same way, so each cell holds the two triangles of one
        // face only.
        EXPECT_EQ(cell->polygons[0].faceNormal.y(), cell->polygons[1].faceNormal.y());
    }
}

// Each case has zero area: three collinear points, one repeated point, or two collinear triangles
// together. Every cell made from them must be a grid cell with finite chart corners.
TEST(ChartLayout, DegenerateTrianglesBecomeGridCellsWithFiniteCoordinates) {
    const std::vector<std::vector<Vector3f>> cases = {
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},                                   // collinear
        {{3, 3, 3}, {3, 3, 3}, {3, 3, 3}},                                   // one point
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 0}, {3, 0, 0}, {5, 0, 0}},  // a collinear chart
    };
    for (const auto& corners : cases) {
        auto scene = boost::make_shared<qvn::Scene>();
        AddNode(*scene, corners, MakeMaterial());
        LmGen gen;
        Layout(gen, scene);
        ASSERT_EQ(gen.nodes.size(), 1u);
        for (const auto& cell : gen.nodes[0]->cells) {
            EXPECT_TRUE(cell->isGrid);
            ExpectFiniteCharts(*cell);
        }
    }
}

}  // namespace
}  // namespace lmgen
