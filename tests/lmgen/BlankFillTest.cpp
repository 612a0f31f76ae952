#include "TestScenes.h"
#include "lmgen/LmGen.h"

#include <gtest/gtest.h>

namespace lmgen {
namespace {

constexpr int kSize = lightMapAtlasSize;

// One atlas with one node whose cells are given; values and material numbers for the whole atlas.
struct Atlas {
    LmNode node;
    LmLightMap atlas;
    std::vector<uint8_t> values = std::vector<uint8_t>(3 * size_t(kSize) * kSize, 0);
    std::vector<int> ids = std::vector<int>(size_t(kSize) * kSize, -1);

    Atlas() { atlas.nodes.push_back(&node); }
    LmCell& Cell(int x, int y, int w, int h, bool grid = false) {
        auto c = std::make_unique<LmCell>();
        c->x = x;
        c->y = y;
        c->width = w;
        c->height = h;
        c->isGrid = grid;
        node.cells.push_back(std::move(c));
        return *node.cells.back();
    }
    void Lit(int x, int y, uint8_t v) {
        ids[x + size_t(y) * kSize] = 0;
        for (int c = 0; c < 3; ++c)
            values[3 * (x + size_t(y) * kSize) + c] = v;
    }
    int Value(int x, int y) const { return values[3 * (x + size_t(y) * kSize)]; }
};

TEST(BlankFill, UncoveredTexelsTakeTheAverageOfTheirLitNeighboursInsideTheCell) {
    Atlas a;
    a.Cell(10, 10, 5, 5);
    // Lit ring around (12, 12), values 1..8: (1+...+8)/8 = 4 (integer division of 36 / 8).
    int v = 1;
    for (int y = 11; y <= 13; ++y)
        for (int x = 11; x <= 13; ++x)
            if (x != 12 || y != 12)
                a.Lit(x, y, static_cast<uint8_t>(v++));
    // Corner (10, 10) sees only (11, 10), (10, 11) and (11, 11) inside the cell; only (11, 11) is lit.
    // (14, 14): its lit neighbour (13, 13) only.
    a.values[3 * (20 + size_t(20) * kSize)] = 9;  // outside every cell: untouched
    LmGen gen;
    gen.FillBlankArea(a.atlas, a.values.data(), 3 * size_t(kSize), a.ids.data());
    EXPECT_EQ(a.Value(12, 12), 4);
    EXPECT_EQ(a.Value(10, 10), 1);
    EXPECT_EQ(a.Value(14, 14), 8);
    // (10, 12): lit neighbours (11, 11) = 1, (11, 12) = 4, (11, 13) = 6.
    EXPECT_EQ(a.Value(10, 12), (1 + 4 + 6) / 3);
    // A texel filled in this pass does not count: (14, 10) has only (13, 11) = 3 lit.
    EXPECT_EQ(a.Value(14, 10), 3);
    EXPECT_EQ(a.Value(20, 20), 9);
}

TEST(BlankFill, NeighboursOutsideTheCellAndGridCellsAreLeftAlone) {
    Atlas a;
    a.Cell(30, 30, 2, 2);
    a.Lit(29, 30, 50);  // lit, but left of the cell
    a.Cell(40, 40, 4, 4, true);
    a.Lit(41, 41, 70);
    LmGen gen;
    gen.FillBlankArea(a.atlas, a.values.data(), 3 * size_t(kSize), a.ids.data());
    EXPECT_EQ(a.Value(30, 30), 0);
    EXPECT_EQ(a.Value(40, 40), 0);  // grid cells are not filled
}

TEST(BlankFill, FloatValuesAreAveragedWithoutRounding) {
    LmNode node;
    LmLightMap atlas;
    atlas.nodes.push_back(&node);
    auto c = std::make_unique<LmCell>();
    c->x = 0;
    c->y = 0;
    c->width = c->height = 3;
    node.cells.push_back(std::move(c));
    std::vector<float> values(3 * size_t(kSize) * kSize, 0.0f);
    std::vector<int> ids(size_t(kSize) * kSize, -1);
    ids[0] = ids[1] = 0;
    values[0] = 1.0f;
    values[3] = 2.0f;
    LmGen gen;
    gen.FillBlankArea(atlas, values.data(), 3 * size_t(kSize), ids.data());
    EXPECT_FLOAT_EQ(values[3 * kSize], 1.5f);  // (0, 1) sees (0, 0) and (1, 0)
}

}  // namespace
}  // namespace lmgen
