#include "base/LEMSampling.h"

#include <algorithm>
#include <cmath>

#include "base/Geometry.h"

namespace {

// Rejection sampling in the bounding square wastes candidates on thin triangles; past this many
// candidates a triangle is sampled directly, with the same expected count and density.
constexpr double kMaxCandidates = 4096.0;

inline float Draw(SFMT_T& sfmt) {
    return float(sfmt_genrand_real3(&sfmt));
}

inline bool Finite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

inline Vec3 Unit(const Vec3& v) {
    return v * (1.0f / Length(v));
}

// floor(c), plus one when the fraction of c exceeds a draw.
long long StochasticCount(double c, SFMT_T& sfmt) {
    const double whole = std::floor(c);
    return (long long)whole + ((c - whole) > double(Draw(sfmt)) ? 1 : 0);
}

}  // namespace

LEMSampleSet SampleLEMTriangles(const std::vector<Vec3>& vertices, SFMT_T& sfmt) {
    LEMSampleSet out;
    const size_t triangles = vertices.size() / 3;
    std::vector<float> areas(triangles, 0.0f);
    double total = 0.0;
    for (size_t t = 0; t < triangles; ++t) {
        const Vec3& p0 = vertices[3 * t];
        const Vec3 c = Cross(vertices[3 * t + 1] - p0, vertices[3 * t + 2] - p0);
        const float a = TriangleArea(p0, vertices[3 * t + 1], vertices[3 * t + 2]);
        if (std::isfinite(a) && a > 0.0f && Finite(Unit(c)))
            areas[t] = a;
        total += areas[t];
    }
    out.area = float(total);
    if (!(out.area > 0.0f) || !std::isfinite(out.area))
        return out;

    const float perSample = out.area / std::min(64.0f, out.area);
    for (size_t t = 0; t < triangles; ++t) {
        if (areas[t] == 0.0f)
            continue;
        const Vec3 n =
            Unit(Cross(vertices[3 * t + 1] - vertices[3 * t], vertices[3 * t + 2] - vertices[3 * t]));
        const Vec3 lift = n * 1e-4f;
        const Vec3 p0 = vertices[3 * t] + lift, p1 = vertices[3 * t + 1] + lift,
                   p2 = vertices[3 * t + 2] + lift;
        // Local frame in the triangle's plane: p0 at the origin, p1 on +X, p2 above the X axis.
        const Vec3 X = Unit(p1 - p0);
        const Vec3 Y = Unit(Cross(n, X));
        const float x1 = Length(p1 - p0);
        const float x2 = Dot(p2 - p0, X), y2 = Dot(p2 - p0, Y);
        const float m = std::min(x2, 0.0f);
        const float s = std::max(std::max(x1, x2) - m, y2);
        auto emit = [&](float x, float y) {
            const Vec3 q = p0 + X * x + Y * y;
            if (Finite(q)) {
                out.points.push_back(q);
                out.normals.push_back(n);
            }
        };

        const double candidates = double(s) * double(s) / double(perSample);
        if (candidates <= kMaxCandidates) {
            const long long count = StochasticCount(candidates, sfmt);
            for (long long i = 0; i < count; ++i) {
                const float x = Draw(sfmt) * s + m;
                const float y = Draw(sfmt) * s;
                // Strictly inside: left of each edge p0 -> p1 -> p2 -> p0.
                const bool inside = x1 * y > 0.0f && (x2 - x1) * y - y2 * (x - x1) > 0.0f &&
                                    (-x2) * (y - y2) - (-y2) * (x - x2) > 0.0f;
                if (inside)
                    emit(x, y);
            }
        } else {
            const long long count = StochasticCount(double(areas[t]) / double(perSample), sfmt);
            for (long long i = 0; i < count; ++i) {
                // Uniform point of the triangle (0, 0), (x1, 0), (x2, y2).
                const float r1 = std::sqrt(Draw(sfmt)), r2 = Draw(sfmt);
                const float a = r1 * (1.0f - r2), b = r1 * r2;
                emit(a * x1 + b * x2, b * y2);
            }
        }
    }
    return out;
}
