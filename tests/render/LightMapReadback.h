#pragma once

// What the renderer holds after a bake, read from its scene (RenderTestSeam::SceneOf): the render
// and bake tests' and the bake bench's view of the maps a bake handed over.

#include <cstddef>
#include <cstdint>

#include "render/Scene.h"
#include "render/TextureSampling.h"

// What the renderer's own sampler reads from the mesh's light map at the centroid of the
// triangle's light-map corners, red first; false when the triangle has no light map.
inline bool SampleMeshLightMap(const Scene& scene, int mesh, int triangle, float rgba[4]) {
    if (mesh < 0 || size_t(mesh) >= scene.meshes.size())
        return false;
    const Mesh& m = *scene.meshes[size_t(mesh)];
    if (triangle < 0 || size_t(triangle) >= m.lightMapIndex.size() ||
        m.lightMapTexcoords.size() < 3 * (size_t(triangle) + 1))
        return false;
    const int atlas = m.lightMapIndex[size_t(triangle)];
    if (atlas < 0 || size_t(atlas) >= scene.lightMaps.size())
        return false;
    float u = 0, v = 0;
    for (size_t c = 0; c < 3; ++c) {
        u += m.lightMapTexcoords[3 * size_t(triangle) + c].u / 3.0f;
        v += m.lightMapTexcoords[3 * size_t(triangle) + c].v / 3.0f;
    }
    ::SampleLightMap(scene.lightMaps[size_t(atlas)], u, v, rgba);
    return true;
}

// Every adopted light map is drawn with its alpha (the atlas' empty texels let light through).
inline bool LightMapsTransparent(const Scene& scene) {
    for (const Texture& map : scene.lightMaps)
        if (!map.transparent)
            return false;
    return true;
}

// FNV-1a over the light maps and the per-corner data the renderer holds after a bake: the same
// output on both sides of a change, or on any number of workers.
inline uint64_t LightMapFingerprint(const Scene& scene) {
    uint64_t h = 1469598103934665603ull;
    const auto add = [&](const void* data, size_t bytes) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < bytes; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    };
    for (const Texture& map : scene.lightMaps)
        for (const TextureLevel& level : map.levels)
            add(level.pixels, size_t(level.rowBytes) * size_t(level.height));
    for (const auto& mesh : scene.meshes) {
        add(mesh->lightMapTexcoords.data(), mesh->lightMapTexcoords.size() * sizeof(TexCoord));
        add(mesh->lightMapIndex.data(), mesh->lightMapIndex.size() * sizeof(mesh->lightMapIndex[0]));
    }
    return h;
}
