#include "RenderTestSeam.h"

#include "render/TextureSampling.h"

bool RenderTestSeam::SampleLightMap(const RaytraceImpl& r, int mesh, int triangle, float rgba[4]) {
    const Scene& scene = r.scene;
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

bool RenderTestSeam::LightMapsTransparent(const RaytraceImpl& r) {
    for (const Texture& map : r.scene.lightMaps)
        if (!map.transparent)
            return false;
    return true;
}

uint64_t RenderTestSeam::LightMapFingerprint(const RaytraceImpl& r) {
    uint64_t h = 1469598103934665603ull;
    const auto add = [&](const void* data, size_t bytes) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < bytes; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    };
    for (const Texture& map : r.scene.lightMaps)
        for (const TextureLevel& level : map.levels)
            add(level.pixels, size_t(level.rowBytes) * size_t(level.height));
    for (const auto& mesh : r.scene.meshes) {
        add(mesh->lightMapTexcoords.data(), mesh->lightMapTexcoords.size() * sizeof(TexCoord));
        add(mesh->lightMapIndex.data(), mesh->lightMapIndex.size() * sizeof(mesh->lightMapIndex[0]));
    }
    return h;
}
