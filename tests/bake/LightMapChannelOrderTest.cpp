// Channel order across the bridge: the renderer keeps textures as B, G, R, A bytes and samples its
// light maps blue first, while the generator documents R, G, B, A. A coloured light must come back
// in its own colour through the renderer's light-map sampler, and a texture's alpha must be what
// lets light through a pane.

#include <gtest/gtest.h>

#include "LightMapScenes.h"
#include "LightMapReadback.h"
#include "RenderTestSeam.h"
#include "bake/LightMapGenerator.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

using bake::LightMapGenerator;
using namespace lmtest;

namespace {

// A floor of 20 x 20 units at z = 0 (mesh 0) under a light-emitting triangle of side 4 at z = 5
// facing down, ambient without the sky.
void AddFloorAndLight(RaytraceImpl& r, const Vec3& lightColour) {
    const int m = AddMaterial(r);
    AddSquareMesh(r, 0, 0, 0, 10.0f, m | (m << 16));
    const float triangle[9] = {-2, -2, 5, -2, 2, 5, 2, -2, 5};
    Input(r).AppendLEMLight(lightColour, 1, triangle);
    r.SetUseLEM(true);
    LightFactors factors;
    factors.lem = 1.0f;
    factors.useSkyColorForAmbient = false;
    r.SetLightFactors(factors);
}

// Bakes r at mesh size 1 and returns, red first, what the renderer's own sampler reads from the
// light map at the centroid of the floor's first triangle, (10/3, -10/3, 0).
void BakeAndSampleFloor(RaytraceImpl& r, float rgba[4]) {
    LightMapGenerator g;
    g.SetWorkerCount(2);
    std::atomic<bool> cancel{false};
    g.Generate(r, nullptr, 1.0f, cancel);
    ASSERT_TRUE(SampleMeshLightMap(RenderTestSeam::SceneOf(r), 0, 0, rgba)) << "the floor has no light map";
}

}  // namespace

TEST(LightMapChannels, ALightComesBackInItsOwnColour) {
    // Open sky and ambient occlusion: the ambient term is 2 x 0.25 x the renderer's ambient sky
    // colour (224, 252, 255) / 255, red first; the red light adds to red alone.
    const float ambient[3] = {0.5f * 224.0f / 255.0f, 0.5f * 252.0f / 255.0f, 0.5f};
    struct Case {
        const char* name;
        Vec3 light;
        int lit;  // the channel the light adds to; -1: none
    };
    const Case cases[] = {{"no light", {0, 0, 0}, -1},
                          {"pure red", {20, 0, 0}, 0},
                          {"pure green", {0, 20, 0}, 1},
                          {"pure blue", {0, 0, 20}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RaytraceImpl r;
        AddFloorAndLight(r, c.light);
        Prepare(r);
        float rgba[4];
        BakeAndSampleFloor(r, rgba);
        if (HasFatalFailure())
            return;
        for (int k = 0; k < 3; ++k) {
            if (k == c.lit)
                EXPECT_GT(rgba[k], ambient[k] + 0.05f) << "channel " << k;
            else
                EXPECT_NEAR(rgba[k], ambient[k], 1e-4f) << "channel " << k;
        }
    }
}

TEST(LightMapChannels, ATexturesAlphaDecidesWhetherLightPassesAPane) {
    // A pure red pane between the light and the floor: opaque it casts the light's shadow, with
    // alpha 0 the light reaches the floor. Read from the colour bytes, both would look alike.
    std::string folder = (std::filesystem::temp_directory_path() / "lr-channels-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    struct Remove {
        std::string path;
        ~Remove() { std::filesystem::remove_all(path); }
    } remove{folder};
    float floorUnder[2][3];
    for (int alpha : {255, 0}) {
        SCOPED_TRACE(alpha);
        RaytraceImpl r;
        AddFloorAndLight(r, {20, 20, 20});
        MaterialInfo info{};
        info.diffuse = {1, 1, 1};
        info.diffuseFactor = 1.0f;
        info.refractionIndex = 1.0f;
        info.opacity = 1.0f;
        const std::string png = WriteRedPng(folder + "/red" + std::to_string(alpha) + ".png", alpha);
        const int pane = Input(r).AppendMaterial(info, true, png.c_str());
        AddSquareMesh(r, 0, 0, 2.5f, 4.0f, pane | (pane << 16));
        Prepare(r);
        const LightMapBakeInput input = static_cast<LightMapBakeTarget&>(r).ReadBakeInput();
        const BakeMaterial& m = input.materials.at(size_t(pane));
        ASSERT_TRUE(m.hasTexture && m.texture.pixels);
        // The renderer's own layout: blue, green, red, alpha.
        EXPECT_EQ(m.texture.pixels[0], 0);
        EXPECT_EQ(m.texture.pixels[2], 255);
        EXPECT_EQ(m.texture.pixels[3], alpha);
        float rgba[4];
        BakeAndSampleFloor(r, rgba);
        if (HasFatalFailure())
            return;
        for (int k = 0; k < 3; ++k)
            floorUnder[alpha ? 0 : 1][k] = rgba[k];
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(floorUnder[1][k], floorUnder[0][k] + 0.05f) << "channel " << k;
}
