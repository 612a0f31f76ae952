#include "base/Check.h"
#include "render/HilbertTiles.h"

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
    // All 16 base-4 digits of the index are read, most significant first, from state order & 1:
    // the leading zero digits then always bring the first significant digit to state 0.
    unsigned state = unsigned(order) & 1u;
    unsigned x = 0, y = 0;
    const unsigned n = unsigned(cell);
    for (int shift = 30; shift >= 0; shift -= 2) {
        const HilbertEntry& e = kHilbertStateTable[state * 4 + ((n >> shift) & 3u)];
        x = (x << 1) | e.x;
        y = (y << 1) | e.y;
        state = e.next;
    }
    tileX = int(x);
    tileY = int(y);
}
