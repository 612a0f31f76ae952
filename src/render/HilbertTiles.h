#pragma once

#include <cstdint>
#include <vector>

// Tile order of a render pass: the tiles of a frame are visited along a Hilbert curve over the
// smallest 2^order x 2^order square of cells that covers the tile grid, so that consecutive tiles
// (and the tiles that neighbouring workers take) lie next to each other in the image.

// Number of bits needed for the largest tile coordinate: 0 for a single tile.
int HilbertOrderForTiles(int tilesX, int tilesY);

// Position (x, y) of cell n (0 <= n < 4^order) along the curve of the given order.
void HilbertCellToTile(int cell, int order, int& tileX, int& tileY);

// A cell of the curve that lies on the tile grid.
struct HilbertTile {
    int32_t cell;  // its number along the curve
    uint16_t x, y;
};

// The cells of the curve of HilbertOrderForTiles(tilesX, tilesY) that lie on the tile grid, in
// curve order: the tiles a pass visits, without the cells outside the frame (on a 16:9 frame most
// of the square's cells), which a pass would otherwise draw and skip one by one. Up to 32768
// tiles a side (order 15), as HilbertCellToTile.
std::vector<HilbertTile> HilbertTilesOnGrid(int tilesX, int tilesY);
