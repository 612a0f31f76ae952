// Edge search on the displayed image and the tile test of the supersampled pass.

#include "render/EdgePixels.h"
#include "render/RaytraceImpl.h"

void RaytraceImpl::FindEdgePixels() {
    const int w = baseFrame.width, h = baseFrame.height;
    if (!image || edgeMask.size() != size_t(w) * size_t(h))
        return;
    FindEdgePixelsInImage(image, imageRowBytes, w, h, edgeMask.data(), workerPool.get());
}

bool RaytraceImpl::TileHasEdgePixels(RenderingContext* /*context*/, int tileX, int tileY) {
    const int w = baseFrame.width, h = baseFrame.height;
    if (edgeMask.size() != size_t(w) * size_t(h) || supersampling < 1 || supersampling > 8)
        return false;
    return TileCoversEdgePixels(edgeMask.data(), w, h, supersampling, tileX, tileY);
}
