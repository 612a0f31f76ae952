/*
 * Builds a mask of the pixels of a 3-bytes-per-pixel image that differ by more than 15 in any of
 * their three channels from a right, lower or lower-right neighbour, or that are such a neighbour
 * of a pixel that differs from them. Rows are shared out with ParallelRows. TileCoversEdgePixels
 * and TileEdgeLanes then read the finished mask for 8 x 8 tiles at a scale of k.
 */
#include "render/EdgePixels.h"

#include <algorithm>
#include <cstdlib>

#include "render/ParallelRows.h"

namespace {

inline bool Differs(const uint8_t* a, const uint8_t* b) {
    return std::abs(int(a[0]) - int(b[0])) > 15 || std::abs(int(a[1]) - int(b[1])) > 15 ||
           std::abs(int(a[2]) - int(b[2])) > 15;
}

}  // namespace

void FindEdgePixelsInImage(const uint8_t* image, int rowBytes, int w, int h, int* mask, WorkerPool* pool) {
    // Pixels are 3 bytes, and rows are rowBytes apart, which may be more than 3 * w.
    auto px = [&](int x, int y) { return image + (long long)y * rowBytes + 3 * x; };
    // Each row range writes only its own mask rows and only reads the image, so the ranges share
    // no written state.
    ParallelRows(h, pool, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            int* row = mask + (long long)y * w;
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = px(x, y);
                bool marked = false;
                // Pairs that start here (x < w - 1 and y < h - 1 for every one of them).
                if (x < w - 1 && y < h - 1)
                    marked =
                        Differs(p, px(x + 1, y)) || Differs(p, px(x, y + 1)) || Differs(p, px(x + 1, y + 1));
                // Pairs that end here: as right, next-row and diagonal neighbour.
                if (!marked && x > 0 && y < h - 1)
                    marked = Differs(px(x - 1, y), p);
                if (!marked && y > 0 && x < w - 1)
                    marked = Differs(px(x, y - 1), p);
                if (!marked && x > 0 && y > 0)
                    marked = Differs(px(x - 1, y - 1), p);
                row[x] = marked ? -1 : 0;
            }
        }
    });
}

bool TileCoversEdgePixels(const int* mask, int w, int h, int k, int tileX, int tileY) {
    // One tile covers c x c mask pixels: with k = 2 that is 4 x 4; any k above 8 gives c = 0 and
    // so no edge.
    const int c = 8 / k;
    const int x0 = c * tileX, y0 = c * tileY;
    // Tiles at the right or bottom border are clipped to the image.
    const int x1 = std::min(x0 + c, w), y1 = std::min(y0 + c, h);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (mask[(long long)y * w + x] == -1)
                return true;
    return false;
}

int TileEdgeLanes(const int* mask, int w, int h, int k, int tileX, int tileY, int* lanes) {
    int marked = 0;
    for (int row = 0; row < 8; ++row) {
        // Lane (row, column) reads mask pixel ((8 * tileY + row) / k, (8 * tileX + column) / k):
        // with k = 2, tileX = 1 and column 5, x = (8 + 5) / 2 = 6.
        const long long y = (8LL * tileY + row) / k;
        for (int column = 0; column < 8; ++column) {
            const long long x = (8LL * tileX + column) / k;
            const bool edge = y < h && x < w && mask[y * w + x] == -1;
            // An edge lane gets 0 and any other lane -1; lanes outside the image are never edges.
            lanes[8 * row + column] = edge ? 0 : -1;
            marked += edge;
        }
    }
    return marked;
}
