// Cells into texels: ordinary cells by scan conversion in chart space, grid cells as one block of
// 2 x 2 texels per triangle.
#include "base/Check.h"
#include "base/WorkerPool.h"
#include "lmgen/LmGen.h"
#include "lmgen/RasterTarget.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lmgen {

void LmGen::RasterizeCell(RasterTarget& target, const LmCell& cell) {
    for (const auto& poly : cell.polygons) {
        // Just above the surface, so that the texel's rays do not start inside it.
        Vector3f p[3];
        for (int j = 0; j < 3; ++j)
            p[j] = poly.positions[j] + 0.01f * poly.faceNormal;
        target.RasterizeTriangle(p, poly.normals, poly.chart, static_cast<int>(poly.material));
    }
}

void LmGen::RasterizeGridCell(RasterTarget& target, LmCell& cell) {
    const int size = target.Size();
    const int perRow = std::max(cell.width / 2, 1);
    auto& lists = cell.owner->node->lightMapVertices;
    for (size_t i = 0; i < cell.polygons.size(); ++i) {
        LmPolygon& poly = cell.polygons[i];
        const int bx = cell.x + static_cast<int>(i % perRow) * 2;
        const int by = cell.y + static_cast<int>(i / perRow) * 2;
        for (int j = 0; j < 4; ++j) {
            const int tx = bx + (j & 1), ty = by + (j >> 1);
            const int corner = j < 3 ? j : 2;
            target.Write(tx, ty, poly.positions[corner], poly.normals[corner],
                         static_cast<int>(poly.material));
            if (j == 3)
                continue;
            poly.chart[j] = Vector2f(static_cast<float>(tx), static_cast<float>(size - 1 - ty));
            LR_CHECK(poly.renderable < lists.size() && poly.indices[j] < lists[poly.renderable].size(),
                     "a polygon's corner lies outside its light-map vertices");
            qvn::LightMapVertex& v = lists[poly.renderable][poly.indices[j]];
            v.color[0] = v.color[1] = v.color[2] = 0;
            v.lmCoord[0] = (tx + 0.5f) / size;
            v.lmCoord[1] = (size - 1 - ty + 0.5f) / size;
        }
    }
}

void LmGen::RasterizeAtlas(RasterTarget& target, LmLightMap& atlas) {
    std::vector<LmCell*> ordinary, grid;
    for (LmNode* node : atlas.nodes) {
        for (auto& cell : node->cells) {
            if (cell->subCells.empty()) {
                (cell->isGrid ? grid : ordinary).push_back(cell.get());
                continue;
            }
            for (auto& sub : cell->subCells)
                (sub->isGrid ? grid : ordinary).push_back(sub.get());
        }
    }
    // Packed cells lie apart and each is clipped to its own rectangle, so they are rasterised side
    // by side, in ranges, with the same texels as one after another in any order. A grid cell also
    // writes its own polygons' light-map vertices, which no other cell shares.
    const auto rasterize = [&](const std::vector<LmCell*>& cells, bool isGrid) {
        constexpr size_t kRange = 32;
        WorkerPool::ParallelFor(
            Pool(), static_cast<int>((cells.size() + kRange - 1) / kRange), [&](int range) {
                RasterTarget clipped = target;
                const size_t begin = static_cast<size_t>(range) * kRange,
                             end = std::min(begin + kRange, cells.size());
                for (size_t i = begin; i < end; ++i) {
                    LmCell& cell = *cells[i];
                    clipped.Clip(cell.x, cell.y, cell.x + cell.width, cell.y + cell.height);
                    if (isGrid)
                        RasterizeGridCell(clipped, cell);
                    else
                        RasterizeCell(clipped, cell);
                }
            });
    };
    rasterize(ordinary, false);
    rasterize(grid, true);
}

}  // namespace lmgen
