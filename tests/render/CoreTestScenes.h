#pragma once

// Small scenes built in code for the renderer-core tests.

#include "RenderTestSeam.h"

#include <vector>

namespace coretest {

inline ModelVertex Vertex(float x, float y, float z, float u = 0.0f, float v = 0.0f) {
    ModelVertex m{};
    m.position[0] = x, m.position[1] = y, m.position[2] = z;
    m.normal[2] = 1.0f;
    m.frontUV[0] = u, m.frontUV[1] = v;
    m.backUV[0] = u, m.backUV[1] = v;
    return m;
}

// A material of the given opacity (diffuse white otherwise); returns its index.
inline int AddMaterial(RaytraceImpl& r, float opacity = 1.0f, const char* texture = nullptr) {
    return Input(r).AppendMaterial(MaterialInfo{Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{0, 0, 0}, 1.0f, 0.0f, 0.0f,
                                                0, 1.0f, 0, opacity, 0.0f},
                                   texture != nullptr, texture);
}

// Appends to the current mesh a square of side 2 * half in the plane z = height, centred on
// (cx, cy), texture coordinates 0..1, both sides of the given material.
inline void AddQuad(RaytraceImpl& r, float height, int material, float half = 1.0f, float cx = 0.0f,
                    float cy = 0.0f) {
    const ModelVertex v[4] = {
        Vertex(cx - half, cy - half, height, 0, 0), Vertex(cx + half, cy - half, height, 1, 0),
        Vertex(cx + half, cy + half, height, 1, 1), Vertex(cx - half, cy + half, height, 0, 1)};
    const int word = material | (material << 16);
    const ModelFace f[2] = {{{0, 1, 2}, word}, {{0, 2, 3}, word}};
    Input(r).AppendFaces(4, v, 2, f);
}

inline void AddQuadMesh(RaytraceImpl& r, float height, int material, float half = 1.0f, float cx = 0.0f,
                        float cy = 0.0f) {
    Input(r).StartMesh();
    AddQuad(r, height, material, half, cx, cy);
    Input(r).EndMesh();
}

}  // namespace coretest
