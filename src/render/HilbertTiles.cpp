#include "base/Check.h"
#include "render/HilbertTiles.h"

#include <algorithm>
#include <cstdint>

namespace {

// Index state * 4 + digit; each entry is y bit, x bit, next state.
struct HilbertEntry {
    uint8_t y, x, next;
};
constexpr HilbertEntry kHilbertStateTable[16] = {
    {0, 0, 1}, {0, 1, 0}, {1, 1, 0}, {1, 0, 3},  //
    {0, 0, 0}, {1, 0, 1}, {1, 1, 1}, {0, 1, 2},  //
    {1, 1, 3}, {1, 0, 2}, {0, 0, 2}, {0, 1, 1},  //
    {1, 1, 2}, {0, 1, 3}, {0, 0, 3}, {1, 0, 0},
};

}  // namespace

int HilbertOrderForTiles(int tilesX, int tilesY) {
    unsigned a = tilesX > 1 ? unsigned(tilesX - 1) : 0u;
    unsigned b = tilesY > 1 ? unsigned(tilesY - 1) : 0u;
    int order = 0;
    while (a > 0 || b > 0) {
        ++order;
        a >>= 1;
        b >>= 1;
    }
    return order;
}

void HilbertCellToTile(int cell, int order, int& tileX, int& tileY) {
    LR_CHECK(order >= 0 && order <= 15, "Hilbert order out of range");
    // The curve reads all 16 base-4 digits of the index, most significant first, from state
    // order & 1. A leading zero digit adds zero bits and flips the state between 0 and 1, so the
    // walk starts at the first digit that can be non-zero (the order's top digit, or higher for an
    // index past the grid) in the state that those flips leave.
    const unsigned n = unsigned(cell);
    int top = 2 * (order - 1);
    while (top < 30 && (n >> (top + 2)) != 0)
        top += 2;
    unsigned state = unsigned(order + top / 2 + 1) & 1u;
    unsigned x = 0, y = 0;
    for (int shift = top; shift >= 0; shift -= 2) {
        const HilbertEntry& e = kHilbertStateTable[state * 4 + ((n >> shift) & 3u)];
        x = (x << 1) | e.x;
        y = (y << 1) | e.y;
        state = e.next;
    }
    tileX = int(x);
    tileY = int(y);
}

std::vector<HilbertTile> HilbertTilesOnGrid(int tilesX, int tilesY) {
    tilesX = std::max(tilesX, 1);
    tilesY = std::max(tilesY, 1);
    const int order = HilbertOrderForTiles(tilesX, tilesY);
    const int64_t cells = int64_t(1) << (2 * order);
    std::vector<HilbertTile> tiles;
    tiles.reserve(size_t(tilesX) * size_t(tilesY));
    for (int64_t n = 0; n < cells; ++n) {
        int x, y;
        HilbertCellToTile(int(n), order, x, y);
        if (x < tilesX && y < tilesY)
            tiles.push_back({int32_t(n), uint16_t(x), uint16_t(y)});
    }
    return tiles;
}
