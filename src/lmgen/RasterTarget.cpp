/*
 * Turns one chart triangle into texels. Its edges are ordered by chart y and walked texel by
 * texel. The rows between the edge with the tallest y span and each of the other two are then
 * filled, one span per row. Positions and normals are interpolated linearly along edges and spans,
 * and every texel passes through Write, which drops texels outside the atlas or the clip
 * rectangle.
 */
#include "lmgen/RasterTarget.h"

#include <cmath>

namespace lmgen {
namespace {

RasterEdge MakeEdge(const Vector3f* p, const Vector3f* n, const Vector2f* c, int a, int b, int material) {
    if (c[b].y() < c[a].y())
        std::swap(a, b);
    return RasterEdge{p[a], p[b], n[a], n[b], c[a], c[b], material};
}

// Truncation towards zero of value + 0.5, kept in range for the cast.
int Round(float value) {
    // 2.4 becomes 2 and 2.5 becomes 3. NaN or huge values give -1, which Write rejects as
    // negative.
    const float v = value + 0.5f;
    if (!(v > -1e9f && v < 1e9f))
        return -1;
    return static_cast<int>(v);
}

}  // namespace

void RasterTarget::Write(int x, int y, const Vector3f& position, const Vector3f& normal, int material) {
    if (x < 0 || y < 0 || x >= size_ || y >= size_ || x < clipX0_ || y < clipY0_ || x >= clipX1_ ||
        y >= clipY1_)
        return;
    const size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * size_;
    for (int k = 0; k < 3; ++k) {
        positions_[3 * i + k] = position[k];
        normals_[3 * i + k] = normal[k];
    }
    materialIds_[i] = material;
}

void RasterTarget::RasterizeTriangle(const Vector3f* p, const Vector3f* n, const Vector2f* c, int material) {
    const RasterEdge edges[3] = {MakeEdge(p, n, c, 0, 1, material), MakeEdge(p, n, c, 1, 2, material),
                                 MakeEdge(p, n, c, 2, 0, material)};
    int longest = 0;
    for (int e = 1; e < 3; ++e) {
        // The tallest edge covers every row of the triangle, so the other two, each filled against
        // it, cover the rest. Ties keep the earlier edge.
        if (edges[e].end.y() - edges[e].start.y() > edges[longest].end.y() - edges[longest].start.y())
            longest = e;
    }
    // Outlines come first, so a triangle too thin to contain any whole row or column still marks
    // texels along its edges.
    for (const auto& e : edges)
        DrawEdge(e);
    FillBetweenEdges(edges[longest], edges[(longest + 1) % 3]);
    FillBetweenEdges(edges[longest], edges[(longest + 2) % 3]);
}

void RasterTarget::DrawEdge(const RasterEdge& e) {
    const Vector2f d = e.end - e.start;
    const float extent = std::max(std::abs(d.x()), std::abs(d.y()));
    Write(Round(e.start.x()), Round(e.start.y()), e.startPosition, e.startNormal, e.material);
    // A chart beyond the atlas could ask for billions of steps; the clamp keeps the walk finite.
    const int n = extent >= 0 ? static_cast<int>(std::min(extent, 4.0f * size_)) : 0;
    for (int i = 1; i <= n; ++i) {
        // The point advances one texel along the longer axis per step: (0, 0) to (3, 1) gives
        // extent 3 and points (1, 0.33), (2, 0.67), (3, 1). With extent 0, n is 0 and this
        // division never runs.
        const Vector2f q = e.start + (static_cast<float>(i) / extent) * d;
        const float w = static_cast<float>(i) / n;
        Write(Round(q.x()), Round(q.y()), e.startPosition + w * (e.endPosition - e.startPosition),
              e.startNormal + w * (e.endNormal - e.startNormal), e.material);
    }
    Write(Round(e.end.x()), Round(e.end.y()), e.endPosition, e.endNormal, e.material);
}

void RasterTarget::FillBetweenEdges(const RasterEdge& a, const RasterEdge& b) {
    const float ha = a.end.y() - a.start.y();
    const float hb = b.end.y() - b.start.y();
    // The negated comparisons also skip NaN heights and near-horizontal edges that would divide by
    // almost zero.
    if (!(ha >= 1e-5f) || !(hb >= 1e-5f))
        return;
    // Rows are the whole y values within the short edge, clamped to the atlas. The long edge spans
    // all of them, so wa stays within it.
    const float top = std::max(std::ceil(b.start.y()), 0.0f);
    const float bottom = std::min(std::floor(b.end.y()), static_cast<float>(size_ - 1));
    for (float y = top; y <= bottom; y += 1) {
        const float wa = (y - a.start.y()) / ha;
        const float wb = (y - b.start.y()) / hb;
        const float xa = a.start.x() + wa * (a.end.x() - a.start.x());
        const float xb = b.start.x() + wb * (b.end.x() - b.start.x());
        const Vector3f pa = a.startPosition + wa * (a.endPosition - a.startPosition);
        const Vector3f pb = b.startPosition + wb * (b.endPosition - b.startPosition);
        const Vector3f na = a.startNormal + wa * (a.endNormal - a.startNormal);
        const Vector3f nb = b.startNormal + wb * (b.endNormal - b.startNormal);
        RasterSpan span;
        if (xa <= xb)
            span = RasterSpan{pa, pb, na, nb, xa, xb, a.material};
        else
            span = RasterSpan{pb, pa, nb, na, xb, xa, a.material};
        FillSpan(span, static_cast<int>(y));
    }
}

void RasterTarget::FillSpan(const RasterSpan& s, int y) {
    const float width = s.right - s.left;
    if (!(width >= 1e-5f))
        return;
    // Only whole columns within [left, right] are written, clamped to the atlas.
    const float first = std::max(std::ceil(s.left), 0.0f);
    const float last = std::min(std::floor(s.right), static_cast<float>(size_ - 1));
    for (float x = first; x <= last; x += 1) {
        const float w = (x - s.left) / width;
        Write(static_cast<int>(x), y, s.leftPosition + w * (s.rightPosition - s.leftPosition),
              s.leftNormal + w * (s.rightNormal - s.leftNormal), s.material);
    }
}

}  // namespace lmgen
