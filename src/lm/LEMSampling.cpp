// Sample points of the light-emitting meshes: about one per unit of area (at most 64 per light
// for small lights), spread at random over each triangle.
#include "lm/Lighting.h"

#include <algorithm>
#include <cmath>

namespace lm {

void Lighting::PrepareLEMLights() {
    sfmt_init_gen_rand(&random_, 1234);
    const auto draw = [&] { return static_cast<float>(sfmt_genrand_real3(&random_)); };
    for (LEMLight& light : rayScene_.lemLights) {
        light.samplePoints.clear();
        light.sampleNormals.clear();
        const size_t triangles = std::min(light.vertices.size() / 3, light.normals.size());
        float area = 0;
        for (size_t t = 0; t < triangles; ++t) {
            const Vector3f* p = &light.vertices[3 * t];
            area += 0.5f * (p[1] - p[0]).cross(p[2] - p[0]).norm();
        }
        light.power = light.colour * area;
        if (!(area > 0))
            continue;
        const float spacing = area / std::min(area, 64.0f);
        for (size_t t = 0; t < triangles; ++t) {
            const Vector3f* v = &light.vertices[3 * t];
            const Vector3f geometric = (v[1] - v[0]).cross(v[2] - v[0]);
            const Vector3f n = light.normals[t].normalized();
            // A triangle without area has no inside to sample.
            if (!(geometric.squaredNorm() > 0) || !(n.squaredNorm() > 0))
                continue;
            Vector3f p[3];
            for (int j = 0; j < 3; ++j)
                p[j] = v[j] + 1e-4f * n;
            // The frame follows the corners' winding, so that the triangle lies above its first edge.
            const Vector3f u = (p[1] - p[0]).normalized();
            const Vector3f w = geometric.normalized().cross(u).normalized();
            const float x1 = (p[1] - p[0]).dot(u);
            const float x2 = (p[2] - p[0]).dot(u), y2 = (p[2] - p[0]).dot(w);
            const float L = std::min(x2, 0.0f);
            const float M = std::max(std::max(x1, x2) - L, y2);
            const float N = M * M / spacing;
            int count = static_cast<int>(N);
            if (N - count > draw())
                ++count;
            const Vector2f a(0, 0), b(x1, 0), c(x2, y2);
            const auto edge = [](const Vector2f& from, const Vector2f& to, const Vector2f& q) {
                return (to.x() - from.x()) * (q.y() - from.y()) - (to.y() - from.y()) * (q.x() - from.x());
            };
            for (int i = 0; i < count; ++i) {
                const float r = draw();
                const float r2 = draw();
                const Vector2f q(L + r * M, r2 * M);
                if (edge(a, b, q) > 0 && edge(b, c, q) > 0 && edge(c, a, q) > 0) {
                    light.samplePoints.push_back(p[0] + q.x() * u + q.y() * w);
                    light.sampleNormals.push_back(n);
                }
            }
        }
    }
}

}  // namespace lm
