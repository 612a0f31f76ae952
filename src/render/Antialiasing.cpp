// Edge search on the displayed image and the tile test of the supersampled pass.

#include "render/EdgePixels.h"
#include "render/RaytraceImpl.h"

#include <algorithm>

// Fills edgeMask from the displayed image, one entry per base-frame pixel; it does nothing without
// an image or when the mask is not width times height.
void RaytraceImpl::FindEdgePixels() {
    const int w = baseFrame.width, h = baseFrame.height;
    if (!image || edgeMask.size() != size_t(w) * size_t(h))
        return;
    FindEdgePixelsInImage(image, imageRowBytes, w, h, edgeMask.data(), workerPool.get());
}

// Supersampling outside 1 to 8 or a mismatched mask gives false; otherwise the answer is whether
// the tile covers edge pixels, with all lanes zeroed unless edgeLanesOnly_ lets TileEdgeLanes fill
// them.
bool RaytraceImpl::EdgeTileLanes(int tileX, int tileY, int* lanes) const {
    const int w = baseFrame.width, h = baseFrame.height;
    if (edgeMask.size() != size_t(w) * size_t(h) || supersampling < 1 || supersampling > 8)
        return false;
    if (!edgeLanesOnly_) {
        std::fill_n(lanes, kTileLanes, 0);
        return TileCoversEdgePixels(edgeMask.data(), w, h, supersampling, tileX, tileY);
    }
    return TileEdgeLanes(edgeMask.data(), w, h, supersampling, tileX, tileY, lanes) > 0;
}

// False once any material both reflects and has glossiness above zero; an empty material list
// gives true.
bool RaytraceImpl::LanesIndependent() const {
    for (const Material& m : scene.materials)
        if (m.reflection > 0.0f && m.glossiness > 0)
            return false;
    return true;
}
