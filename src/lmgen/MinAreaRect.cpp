/*
 * Finds the smallest-area rectangle around a point set at any rotation. The points are widened to
 * double and reduced to their convex hull. Each hull edge is then tried as one side of the
 * rectangle, and the one with the least area is kept. A hull of fewer than three points, which is
 * what any collinear set gives, is answered directly as a rectangle with a zero side.
 */
#include "lmgen/MinAreaRect.h"

#include <algorithm>
#include <cmath>

namespace lmgen {
namespace {

// Twice the signed area of the triangle o, a, b: positive when o to a to b turns
// counter-clockwise, zero when the three are collinear.
double Cross(const Eigen::Vector2d& o, const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
    return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

// Andrew's monotone chain, counter-clockwise, without collinear points.
std::vector<Eigen::Vector2d> ConvexHull(std::vector<Eigen::Vector2d> p) {
    std::sort(p.begin(), p.end(), [](const auto& a, const auto& b) {
        return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
    });
    // Exact duplicates are dropped, so one point given many times counts as a single point below.
    p.erase(std::unique(p.begin(), p.end()), p.end());
    if (p.size() < 3)
        return p;
    std::vector<Eigen::Vector2d> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        // Popping on zero as well as on clockwise turns removes collinear points. For collinear A,
        // B, C the lower pass leaves A, C and the upper pass appends A again, so the final resize
        // leaves just A, C.
        while (k >= 2 && Cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // t keeps the upper pass from popping into the finished lower hull.
    for (size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && Cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The last point pushed repeats the first one, so it is dropped.
    h.resize(k - 1);
    return h;
}

}  // namespace

RotatedRect MinAreaRect(const std::vector<Vector2f>& points) {
    RotatedRect r;
    std::vector<Eigen::Vector2d> p;
    p.reserve(points.size());
    for (const auto& q : points)
        p.emplace_back(q.x(), q.y());
    const auto hull = ConvexHull(std::move(p));
    if (hull.empty())
        return r;
    if (hull.size() < 3) {
        // A point or a segment: a rectangle with a zero side along it.
        const Eigen::Vector2d a = hull.front(), b = hull.back();
        r.corner[0] = r.corner[3] = a.cast<float>();
        r.corner[1] = r.corner[2] = b.cast<float>();
        r.width = static_cast<float>((b - a).norm());
        return r;
    }
    double bestArea = INFINITY;
    const size_t n = hull.size();
    for (size_t i = 0; i < n; ++i) {
        const Eigen::Vector2d e = (hull[(i + 1) % n] - hull[i]).normalized();
        const Eigen::Vector2d f(-e.y(), e.x());  // inward, the hull being counter-clockwise
        double minE = INFINITY, maxE = -INFINITY, maxF = -INFINITY;
        for (const auto& q : hull) {
            const Eigen::Vector2d d = q - hull[i];
            minE = std::min(minE, d.dot(e));
            maxE = std::max(maxE, d.dot(e));
            maxF = std::max(maxF, d.dot(f));
        }
        // Every hull point lies on the inward side of the edge, so the least f is 0 at the edge
        // and maxF alone is the height. For the unit square and its first edge, e = (1, 0) and f =
        // (0, 1), both extents are 1 and the area is 1.
        const double area = (maxE - minE) * maxF;
        // The strict comparison keeps the first edge among equal areas.
        if (area < bestArea) {
            bestArea = area;
            const Eigen::Vector2d q0 = hull[i] + minE * e;
            r.corner[0] = q0.cast<float>();
            r.corner[1] = (q0 + (maxE - minE) * e).cast<float>();
            r.corner[2] = (q0 + (maxE - minE) * e + maxF * f).cast<float>();
            r.corner[3] = (q0 + maxF * f).cast<float>();
            r.width = static_cast<float>(maxE - minE);
            r.height = static_cast<float>(maxF);
        }
    }
    return r;
}

}  // namespace lmgen
