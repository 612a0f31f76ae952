/*
 * Builds a square grid of vertices 10 units apart whose height follows a sine-cosine wave. The
 * grid is one mesh with one grey material, an overview camera and the background
 * MidsummerInMunich(12, 0) returns.
 */
#include "GeneratedGrid.h"

#include <cmath>

PluginModel BuildGeneratedGrid(size_t triangles) {
    PluginModel model;
    model.name = QStringLiteral("Generated grid");
    wire::MaterialInfo m;
    m.ambient = m.diffuse = {0.6f, 0.6f, 0.55f};
    m.diffuseFactor = m.opacity = m.refractionIndex = 1;
    model.materials.push_back({m, {}, {}});
    // n cells per side, each split into two triangles, so n is about the square root of triangles
    // / 2. For example, 20000 gives n = 100, which makes 101 × 101 vertices and exactly 20000
    // triangles; 0 or 1 still give one cell.
    const int n = std::max(1, int(std::sqrt(double(triangles) / 2.0)));
    PluginMesh mesh;
    mesh.vertices.reserve(size_t(n + 1) * size_t(n + 1));
    const float cell = 10.0f;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            wire::ModelVertex v{};
            v.position[0] = x * cell;
            v.position[1] = y * cell;
            v.position[2] = 20.0f * std::sin(x * 0.05f) * std::cos(y * 0.05f);
            v.normal[2] = 1;
            v.frontUV[0] = v.backUV[0] = float(x) / float(n);
            v.frontUV[1] = v.backUV[1] = float(y) / float(n);
            mesh.vertices.push_back(v);
        }
    mesh.faces.reserve(size_t(n) * size_t(n) * 2);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // a and b are neighbours on row y, and c and d are the same columns on row y + 1, so
            // a-b-d and a-d-c together cover the cell.
            const int32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            mesh.faces.push_back({{a, b, d}, 0});
            mesh.faces.push_back({{a, d, c}, 0});
        }
    model.meshes.push_back(std::move(mesh));
    model.camera = model.overviewCamera();
    model.background = MidsummerInMunich(12, 0);
    return model;
}
