// Scan conversion of chart triangles into an atlas's per-texel positions, normals and material
// numbers.
#pragma once

#include "lmgen/LmTypes.h"

#include <climits>

namespace lmgen {

struct RasterEdge {
    Vector3f startPosition, endPosition;
    Vector3f startNormal, endNormal;
    Vector2f start, end;  // chart points; start has the smaller y
    int material = 0;
};

struct RasterSpan {
    Vector3f leftPosition, rightPosition;
    Vector3f leftNormal, rightNormal;
    float left = 0, right = 0;
    int material = 0;
};

// Views three buffers of size x size texels owned elsewhere, indexed by x + y * size: positions
// and normals (three floats per texel) and material numbers (-1: no surface). Every write is
// bounds-checked: texels outside the atlas (or the clip rectangle) are skipped.
class RasterTarget {
public:
    RasterTarget(int size, float* positions, float* normals, int* materialIds)
        : size_(size), positions_(positions), normals_(normals), materialIds_(materialIds) {}

    int Size() const { return size_; }
    // Keeps every later write within [x0, x1) x [y0, y1) as well.
    void Clip(int x0, int y0, int x1, int y1) { clipX0_ = x0, clipY0_ = y0, clipX1_ = x1, clipY1_ = y1; }
    void RasterizeTriangle(const Vector3f* positions, const Vector3f* normals, const Vector2f* chart,
                           int material);
    void DrawEdge(const RasterEdge& edge);
    void FillBetweenEdges(const RasterEdge& longEdge, const RasterEdge& shortEdge);
    void FillSpan(const RasterSpan& span, int y);
    void Write(int x, int y, const Vector3f& position, const Vector3f& normal, int material);

private:
    int size_;
    int clipX0_ = 0, clipY0_ = 0, clipX1_ = INT_MAX, clipY1_ = INT_MAX;
    float* positions_;
    float* normals_;
    int* materialIds_;
};

}  // namespace lmgen
