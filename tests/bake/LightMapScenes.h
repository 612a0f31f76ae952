#pragma once

// Small renderer scenes for the light-map bridge and job tests, and a bake target that records
// what a bake reads and hands back on its way to the renderer.

#include "base/BitmapFile.h"
#include "render/RaytraceImpl.h"

#include <FreeImage.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lmtest {

// The renderer's bake door with a window onto it: the input may be changed before the bake sees it,
// and the maps handed over are kept (sharing their pixels) before the renderer adopts them.
class RecordingTarget : public LightMapBakeTarget {
public:
    explicit RecordingTarget(RaytraceImpl& renderer) : renderer_(renderer) {}

    LightMapBakeInput ReadBakeInput() override {
        LightMapBakeInput input = door().ReadBakeInput();
        if (editInput)
            editInput(input);
        return input;
    }
    void ReadBakeSkyColors(std::vector<Vec3>& colours) override { door().ReadBakeSkyColors(colours); }
    void AdoptLightMaps(BakedLightMaps maps) override {
        adopted = maps;
        door().AdoptLightMaps(std::move(maps));
    }

    std::function<void(LightMapBakeInput&)> editInput;
    std::optional<BakedLightMaps> adopted;  // the last maps handed over

private:
    LightMapBakeTarget& door() { return renderer_; }
    RaytraceImpl& renderer_;
};

// The renderer's upload door.
inline SceneInputTarget& Input(RaytraceImpl& r) {
    return r;
}

inline ModelVertex Vertex(float x, float y, float z) {
    ModelVertex m{};
    m.position[0] = x, m.position[1] = y, m.position[2] = z;
    m.normal[2] = 1.0f;
    m.frontUV[0] = x * 0.5f, m.frontUV[1] = y * 0.5f;
    m.backUV[0] = 7.0f, m.backUV[1] = 7.0f;  // never what the bridge takes
    return m;
}

inline int AddMaterial(SceneInputTarget& r) {
    MaterialInfo info;
    info.ambient = {0.1f, 0.1f, 0.1f};
    info.diffuse = {0.8f, 0.8f, 0.8f};
    info.specular = {0, 0, 0};
    info.diffuseFactor = 1.0f;
    info.refractionIndex = 1.0f;
    info.opacity = 1.0f;
    return r.AppendMaterial(info, false, nullptr);
}

// Appends count separate triangles in a row along x from x0 to the current mesh, all with the word.
inline void AddTriangles(SceneInputTarget& r, int count, int word, float x0 = 0.0f, float z = 0.0f) {
    std::vector<ModelVertex> v;
    std::vector<ModelFace> f;
    for (int i = 0; i < count; ++i) {
        const float x = x0 + float(i) * 2.0f;
        v.push_back(Vertex(x, 0, z));
        v.push_back(Vertex(x + 1, 0, z));
        v.push_back(Vertex(x, 1, z));
        f.push_back({{3 * i, 3 * i + 1, 3 * i + 2}, word});
    }
    r.AppendFaces(int(v.size()), v.data(), int(f.size()), f.data());
}

// A square of side 2 * half at height z, two triangles, in its own mesh.
inline void AddSquareMesh(SceneInputTarget& r, float cx, float cy, float z, float half, int word) {
    const ModelVertex v[4] = {Vertex(cx - half, cy - half, z), Vertex(cx + half, cy - half, z),
                              Vertex(cx + half, cy + half, z), Vertex(cx - half, cy + half, z)};
    const ModelFace f[2] = {{{0, 1, 2}, word}, {{0, 2, 3}, word}};
    r.StartMesh();
    r.AppendFaces(4, v, 2, f);
    r.EndMesh();
}

// A 4 x 4 PNG of pure red with the given alpha, written through FreeImage's own channel masks.
inline std::string WriteRedPng(const std::string& path, int alpha) {
    FIBITMAP* bitmap = FreeImage_Allocate(4, 4, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    for (int y = 0; y < 4; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < 4; ++x) {
            BYTE* p = row + 4 * x;
            p[FI_RGBA_RED] = 255, p[FI_RGBA_GREEN] = 0, p[FI_RGBA_BLUE] = 0, p[FI_RGBA_ALPHA] = BYTE(alpha);
        }
    }
    EXPECT_TRUE(SaveBitmapFile(bitmap, path.c_str()));
    FreeImage_Unload(bitmap);
    return path;
}

inline void Prepare(RaytraceImpl& r) {
    r.SetImageSize(8, 8, 0);
    r.PrepareRendering();
}

// Nothing handed over, or only meshes without light maps; the renderer holds none.
inline void ExpectNoLightMaps(const RecordingTarget& target, const RaytraceImpl& r) {
    if (target.adopted) {
        EXPECT_TRUE(target.adopted->maps.empty());
        for (const BakedMesh& mesh : target.adopted->meshes)
            EXPECT_TRUE(mesh.lightMap.empty());
    }
    EXPECT_FALSE(r.HasLightMaps());
}

// Two small squares side by side under a lid: both fit into one atlas at mesh size 0.5.
inline void BuildTwoSquares(RaytraceImpl& r) {
    const int m = AddMaterial(r);
    AddSquareMesh(r, 0, 0, 0, 1.0f, m | (m << 16));
    AddSquareMesh(r, 4, 0, 0, 1.0f, m | (m << 16));
    Prepare(r);
}

}  // namespace lmtest
