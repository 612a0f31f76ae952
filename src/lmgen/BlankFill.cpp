// Uncovered texels of a chart take the average of their lit neighbours, so that filtering at chart
// borders does not pull in black; then the atlas becomes a light-map texture.
#include "base/Check.h"
#include "base/PageMapping.h"
#include "base/WorkerPool.h"
#include "lmgen/Lighting.h"
#include "lmgen/LmGen.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>

namespace lmgen {
namespace {

// copy: room for the cell's values, reused from cell to cell.
template <class T, class Sum>
void FillCell(const LmCell& cell, T* values, size_t rowStride, const int* ids, int size,
              std::vector<T>& copy) {
    if (cell.x < 0 || cell.y < 0 || cell.width <= 0 || cell.height <= 0 || cell.x + cell.width > size ||
        cell.y + cell.height > size)
        return;
    const int w = cell.width, h = cell.height;
    // Reads come from a copy, so a texel filled here does not count as lit for its neighbours.
    copy.resize(3 * static_cast<size_t>(w) * h);
    for (int n = 0; n < h; ++n)
        std::memcpy(&copy[3 * static_cast<size_t>(n) * w], &values[(cell.y + n) * rowStride + 3 * cell.x],
                    3 * w * sizeof(T));
    for (int n = 0; n < h; ++n) {
        for (int i = 0; i < w; ++i) {
            const int x = cell.x + i, y = cell.y + n;
            if (ids[x + static_cast<size_t>(y) * size] >= 0)
                continue;
            Sum sum[3] = {0, 0, 0};
            int k = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || n + dy < 0 || n + dy >= h || i + dx < 0 || i + dx >= w)
                        continue;
                    if (ids[(x + dx) + static_cast<size_t>(y + dy) * size] < 0)
                        continue;
                    const T* v = &copy[3 * (static_cast<size_t>(n + dy) * w + i + dx)];
                    for (int c = 0; c < 3; ++c)
                        sum[c] += v[c];
                    ++k;
                }
            }
            if (k > 0) {
                T* out = &values[y * rowStride + 3 * x];
                for (int c = 0; c < 3; ++c)
                    out[c] = static_cast<T>(sum[c] / k);
            }
        }
    }
}

// The cells of an atlas that get blank texels filled: ordinary cells, or the sub-cells of split ones.
std::vector<const LmCell*> FillableCells(const LmLightMap& atlas) {
    std::vector<const LmCell*> cells;
    for (const LmNode* node : atlas.nodes) {
        for (const auto& cell : node->cells) {
            if (cell->subCells.empty()) {
                if (!cell->isGrid)
                    cells.push_back(cell.get());
                continue;
            }
            for (const auto& sub : cell->subCells) {
                if (!sub->isGrid)
                    cells.push_back(sub.get());
            }
        }
    }
    return cells;
}

// The cells are packed apart and each writes only texels of its own rectangle, reading its own
// copy: they are filled side by side in ranges, with the same texels as one after another.
template <class T, class Sum>
void FillAtlas(const LmLightMap& atlas, T* values, size_t rowStride, const int* ids, WorkerPool* pool) {
    const std::vector<const LmCell*> cells = FillableCells(atlas);
    constexpr size_t kRange = 64;
    WorkerPool::ParallelFor(pool, static_cast<int>((cells.size() + kRange - 1) / kRange), [&](int range) {
        const size_t begin = static_cast<size_t>(range) * kRange,
                     end = std::min(begin + kRange, cells.size());
        std::vector<T> copy;
        for (size_t i = begin; i < end; ++i)
            FillCell<T, Sum>(*cells[i], values, rowStride, ids, lightMapAtlasSize, copy);
    });
}

}  // namespace

void LmGen::FillBlankArea(const LmLightMap& atlas, uint8_t* values, size_t rowStride, const int* ids) {
    FillAtlas<uint8_t, int>(atlas, values, rowStride, ids, Pool());
}

void LmGen::FillBlankArea(const LmLightMap& atlas, float* values, size_t rowStride, const int* ids) {
    FillAtlas<float, float>(atlas, values, rowStride, ids, Pool());
}

void LmGen::FinishAtlas(LmLightMap& atlas, Lighting& lighting) {
    const int size = lightMapAtlasSize;
    auto texture = boost::make_shared<qvn::Texture>();
    texture->kind = qvn::Texture::kLightMap;
    texture->width = texture->height = size;
    texture->format = floatOutput ? qvn::Texture::kRGBA32F : qvn::Texture::kRGBA8;
    texture->pitch = size * (floatOutput ? 16 : 4);
    texture->hasAlpha = false;
    texture->minFilter = texture->magFilter = qvn::Texture::kGLLinear;
    texture->wrapS = texture->wrapT = qvn::Texture::kGLClampToEdge;
    atlas.texture = texture;

    // Built in place: an atlas's pixels are large enough that a second copy would matter. Their
    // fresh pages are faulted in on the workers: on one core that took 0.02 to 0.19 s, longer than
    // the rest of the finishing.
    auto pixels = std::make_unique<std::vector<uint8_t>>();
    AssignPrefaulted(*pixels, static_cast<size_t>(texture->pitch) * size, Pool());
    // Rows in bands on the workers, each band's texels written once.
    constexpr int kBandRows = 64;
    const int bands = (size + kBandRows - 1) / kBandRows;
    const auto forEachRow = [&](const auto& row) {
        WorkerPool::ParallelFor(Pool(), bands, [&](int band) {
            for (int r = band * kBandRows; r < std::min(size, (band + 1) * kBandRows); ++r)
                row(r);
        });
    };
    if (floatOutput) {
        float* out = lighting.Output();
        FillBlankArea(atlas, out, 3 * static_cast<size_t>(size), lighting.MaterialIds());
        forEachRow([&](int r) {
            const float* src = &out[3 * static_cast<size_t>(size - 1 - r) * size];
            float* dst = reinterpret_cast<float*>(pixels->data() + static_cast<size_t>(r) * texture->pitch);
            for (int x = 0; x < size; ++x) {
                dst[4 * x] = src[3 * x];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x + 2];
                dst[4 * x + 3] = 1.0f;
            }
        });
    } else {
        uint8_t* out = lighting.Output8();
        const size_t stride = lighting.Output8RowBytes();
        FillBlankArea(atlas, out, stride, lighting.MaterialIds());
        forEachRow([&](int r) {
            const uint8_t* src = &out[static_cast<size_t>(size - 1 - r) * stride];
            uint8_t* dst = pixels->data() + static_cast<size_t>(r) * texture->pitch;
            for (int x = 0; x < size; ++x) {
                dst[4 * x] = src[3 * x];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x + 2];
                dst[4 * x + 3] = 255;
            }
        });
    }
    texture->byteLength = static_cast<int32_t>(pixels->size());
    texture->pixels = std::move(pixels);
    for (LmNode* node : atlas.nodes)
        node->node->lightMap = texture;
}

}  // namespace lmgen
