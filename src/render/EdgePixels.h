#pragma once

// Edge search on the displayed 8-bit image and the tile test of the supersampled pass.

#include <cstdint>

class WorkerPool;

// mask[y * w + x] = -1 for every pixel that belongs to a compared pair (right, next-row or
// diagonal neighbour, compared from every pixel below the last row and left of the last column)
// whose B, G or R bytes differ by 16 or more; 0 elsewhere. Rows are shared among the calling
// thread and the pool's workers (no pool: the calling thread alone); each pixel's mark is gathered
// from its own neighbourhood, so the result is the serial one for every thread count.
void FindEdgePixelsInImage(const uint8_t* image, int rowBytes, int w, int h, int* mask, WorkerPool* pool);

// Whether supersampled tile (tileX, tileY) at factor k covers a marked base pixel: it covers the
// c x c base pixels from (c * tileX, c * tileY), c = 8 / k, clipped to the w x h base image.
bool TileCoversEdgePixels(const int* mask, int w, int h, int k, int tileX, int tileY);

// The lanes of supersampled tile (tileX, tileY) at factor k (lane 8 * row + column, as the tile's
// rays are laid out) whose base pixel is marked: lanes[i] = 0 there, -1 for every other lane and for
// samples beyond the w x h base image. Returns the count of marked lanes.
int TileEdgeLanes(const int* mask, int w, int h, int k, int tileX, int tileY, int* lanes);
