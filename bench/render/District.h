#pragma once

// A generated city district for the render benches: rolling ground with streets and blocks of
// buildings whose facades are split into window cells. At full size about 1.07 M triangles;
// `scale` shrinks it for smoke runs. The district comes as parts (one ground strip or one
// building each, with its own vertices), which the benches group into meshes as they need.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "records/ModelRecords.h"

namespace bench {

struct Part {
    std::vector<ModelVertex> vertices;
    std::vector<ModelFace> faces;  // indices into vertices; material word 0
};

struct District {
    std::vector<Part> parts;
    float size = 0.0f;  // the ground spans -size/2 .. size/2 in x and y

    size_t TriangleCount() const {
        size_t n = 0;
        for (const Part& p : parts)
            n += p.faces.size();
        return n;
    }
};

inline float GroundHeight(float x, float y) {
    return 1.5f * std::sin(x * 0.011f) * std::cos(y * 0.013f);
}

// blocks x blocks buildings of floors x columns window cells per facade on a ground of
// groundGrid x groundGrid quads (in groundGrid strips). tallness scales the buildings' heights,
// footprint their widths (1: a quarter to two fifths of the lot on each side of the centre).
inline District MakeDistrict(int blocks = 30, int floors = 10, int columns = 12, int groundGrid = 320,
                             float tallness = 1.0f, float footprint = 1.0f) {
    District d;
    d.size = 600.0f;
    const float half = d.size / 2.0f, step = d.size / float(groundGrid);
    for (int j = 0; j < groundGrid; ++j) {
        Part strip;
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i <= groundGrid; ++i) {
                const float x = -half + float(i) * step, y = -half + float(j + row) * step;
                strip.vertices.push_back({{x, y, GroundHeight(x, y)}, {0, 0, 1}, {0, 0}, {0, 0}});
            }
        for (int i = 0; i < groundGrid; ++i) {
            const int a = i, b = i + 1, c = groundGrid + 2 + i, e = groundGrid + 1 + i;
            strip.faces.push_back({{a, b, c}, 0});
            strip.faces.push_back({{a, c, e}, 0});
        }
        d.parts.push_back(std::move(strip));
    }

    uint32_t seed = 20241;
    auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    const float lot = d.size * 0.9f / float(blocks);
    for (int by = 0; by < blocks; ++by)
        for (int bx = 0; bx < blocks; ++bx) {
            Part b;
            const float cx = -d.size * 0.45f + (float(bx) + 0.5f) * lot;
            const float cy = -d.size * 0.45f + (float(by) + 0.5f) * lot;
            const float hx = footprint * lot * (0.25f + 0.15f * random());
            const float hy = footprint * lot * (0.25f + 0.15f * random());
            const float z0 = GroundHeight(cx, cy) - 1.0f;
            const float height = tallness * (8.0f + 40.0f * random() * random());
            // Four facades, each a grid of (columns + 1) x (floors + 1) vertices.
            const float corners[5][2] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}, {-hx, -hy}};
            for (int f = 0; f < 4; ++f) {
                const float ax = cx + corners[f][0], ay = cy + corners[f][1];
                const float ex = cx + corners[f + 1][0], ey = cy + corners[f + 1][1];
                const float nx = ey - ay, ny = -(ex - ax), nl = std::sqrt(nx * nx + ny * ny);
                const int base = int(b.vertices.size());
                for (int r = 0; r <= floors; ++r)
                    for (int c = 0; c <= columns; ++c) {
                        const float s = float(c) / float(columns);
                        b.vertices.push_back(
                            {{ax + s * (ex - ax), ay + s * (ey - ay), z0 + height * float(r) / float(floors)},
                             {nx / nl, ny / nl, 0},
                             {s, float(r)},
                             {0, 0}});
                    }
                for (int r = 0; r < floors; ++r)
                    for (int c = 0; c < columns; ++c) {
                        const int v0 = base + r * (columns + 1) + c, v1 = v0 + 1;
                        const int v2 = v1 + columns + 1, v3 = v0 + columns + 1;
                        b.faces.push_back({{v0, v1, v2}, 0});
                        b.faces.push_back({{v0, v2, v3}, 0});
                    }
            }
            const int roof = int(b.vertices.size());
            for (int k = 0; k < 4; ++k)
                b.vertices.push_back(
                    {{cx + corners[k][0], cy + corners[k][1], z0 + height}, {0, 0, 1}, {0, 0}, {0, 0}});
            b.faces.push_back({{roof, roof + 1, roof + 2}, 0});
            b.faces.push_back({{roof, roof + 2, roof + 3}, 0});
            d.parts.push_back(std::move(b));
        }
    return d;
}

// The same number of triangles as MakeDistrict's, in buildings twice as tall: seen from the street
// (an eye about 27 high), about half of the ambient-occlusion rays escape, against three quarters
// in the district seen from above.
inline District MakeTallDistrict() {
    return MakeDistrict(30, 10, 12, 320, 2.0f);
}

// The district's parts spread over meshCount meshes (part i into mesh i mod meshCount); with
// perCorner every triangle gets three vertices of its own, as many model files give them.
inline std::vector<Part> GroupIntoMeshes(const District& d, int meshCount, bool perCorner) {
    std::vector<Part> meshes(size_t(std::max(meshCount, 1)));
    for (size_t i = 0; i < d.parts.size(); ++i) {
        const Part& p = d.parts[i];
        Part& m = meshes[i % meshes.size()];
        if (perCorner) {
            for (const ModelFace& f : p.faces) {
                const int base = int(m.vertices.size());
                for (int c = 0; c < 3; ++c)
                    m.vertices.push_back(p.vertices[size_t(f.indices[c])]);
                m.faces.push_back({{base, base + 1, base + 2}, f.material});
            }
        } else {
            const int base = int(m.vertices.size());
            m.vertices.insert(m.vertices.end(), p.vertices.begin(), p.vertices.end());
            for (const ModelFace& f : p.faces)
                m.faces.push_back(
                    {{base + f.indices[0], base + f.indices[1], base + f.indices[2]}, f.material});
        }
    }
    return meshes;
}

inline bool WriteObj(const District& d, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    int base = 1;
    for (const Part& p : d.parts) {
        for (const ModelVertex& v : p.vertices)
            std::fprintf(f, "v %.6f %.6f %.6f\n", v.position[0], v.position[1], v.position[2]);
        for (const ModelFace& face : p.faces)
            std::fprintf(f, "f %d %d %d\n", face.indices[0] + base, face.indices[1] + base,
                         face.indices[2] + base);
        base += int(p.vertices.size());
    }
    return std::fclose(f) == 0;
}

}  // namespace bench
