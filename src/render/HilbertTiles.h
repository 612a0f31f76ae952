#pragma once

// Tile order of a render pass: the tiles of a frame are visited along a Hilbert curve over the
// smallest 2^order x 2^order square of cells that covers the tile grid, so that consecutive tiles
// (and the tiles that neighbouring workers take) lie next to each other in the image.

// Number of bits needed for the largest tile coordinate: 0 for a single tile.
int HilbertOrderForTiles(int tilesX, int tilesY);

// Position (x, y) of cell n (0 <= n < 4^order) along the curve of the given order.
void HilbertCellToTile(int cell, int order, int& tileX, int& tileY);
