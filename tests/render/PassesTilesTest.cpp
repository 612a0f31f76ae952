// Tile order of a render pass.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "render/HilbertTiles.h"

// The cases expect the smallest order whose square side 2^order covers the larger grid side. For
// example, 80 x 60 needs 128 = 2^7 because 64 falls short, 160 x 90 needs 256 = 2^8, and a single
// tile needs order 0.
TEST(HilbertTiles, OrderCoversTheTileGrid) {
    struct Case {
        int tilesX, tilesY, order;
    };
    const Case cases[] = {{80, 60, 7}, {1, 1, 0}, {2, 1, 1}, {1, 2, 1},
                          {3, 3, 2},   {4, 4, 2}, {5, 1, 3}, {160, 90, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(HilbertOrderForTiles(c.tilesX, c.tilesY), c.order) << c.tilesX << " x " << c.tilesY;
}

// Maps every index of an order's curve to its cell, in curve order. There are 1 << (2 * order) =
// 4^order indexes, so order 0 yields the single cell (0, 0) and order 2 yields 16 cells.
static std::vector<std::pair<int, int>> Walk(int order) {
    std::vector<std::pair<int, int>> cells;
    for (int n = 0; n < (1 << (2 * order)); ++n) {
        int x, y;
        HilbertCellToTile(n, order, x, y);
        cells.emplace_back(x, y);
    }
    return cells;
}

// Order 1 traces a U that leaves along x. Order 2 starts along y instead, so its first quarter is
// the order-1 U transposed, and it ends at (0, 3), the far corner on the x = 0 side.
TEST(HilbertTiles, FirstCellsOfOrdersOneAndTwo) {
    using P = std::pair<int, int>;
    EXPECT_EQ(Walk(1), (std::vector<P>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    const auto two = Walk(2);
    const std::vector<P> start{{0, 0}, {0, 1}, {1, 1}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {2, 1}, {2, 2}};
    EXPECT_EQ(std::vector<P>(two.begin(), two.begin() + 9), start);
    EXPECT_EQ(two.back(), P(0, 3));
}

// Distinct cells, a count of 4^order and bounds of 2^order together prove the walk fills the whole
// square exactly once. The unit Manhattan step proves that consecutive tiles are edge neighbours.
TEST(HilbertTiles, EveryCellOnceAndConsecutiveCellsAreNeighbours) {
    for (int order = 0; order <= 6; ++order) {
        const auto cells = Walk(order);
        const std::set<std::pair<int, int>> distinct(cells.begin(), cells.end());
        EXPECT_EQ(distinct.size(), cells.size());
        for (size_t i = 1; i < cells.size(); ++i) {
            const int d = std::abs(cells[i].first - cells[i - 1].first) +
                          std::abs(cells[i].second - cells[i - 1].second);
            ASSERT_EQ(d, 1) << "order " << order << " cell " << i;
        }
        for (const auto& c : cells) {
            ASSERT_LT(c.first, 1 << order);
            ASSERT_LT(c.second, 1 << order);
        }
    }
}

// The expected list keeps the walk's own index as cell, so skipped indexes outside the frame leave
// gaps. For 3 x 3 at order 2, the 7 of 16 cells with x or y equal to 3 are dropped.
TEST(HilbertTiles, TilesOnGridAreTheWalksCellsInsideTheFrame) {
    const std::pair<int, int> grids[] = {{1, 1}, {2, 1}, {3, 3}, {5, 1}, {13, 7}, {80, 60}};
    for (const auto& [tilesX, tilesY] : grids) {
        const int order = HilbertOrderForTiles(tilesX, tilesY);
        std::vector<HilbertTile> want;
        const auto walk = Walk(order);
        for (size_t n = 0; n < walk.size(); ++n)
            if (walk[n].first < tilesX && walk[n].second < tilesY)
                want.push_back({int32_t(n), uint16_t(walk[n].first), uint16_t(walk[n].second)});
        const std::vector<HilbertTile> got = HilbertTilesOnGrid(tilesX, tilesY);
        // Asserted before the loop so that indexing got and want by k stays within both lists.
        ASSERT_EQ(got.size(), size_t(tilesX) * size_t(tilesY)) << tilesX << " x " << tilesY;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].cell, want[k].cell) << tilesX << " x " << tilesY << " tile " << k;
            EXPECT_EQ(got[k].x, want[k].x) << tilesX << " x " << tilesY << " tile " << k;
            EXPECT_EQ(got[k].y, want[k].y) << tilesX << " x " << tilesY << " tile " << k;
        }
    }
}
