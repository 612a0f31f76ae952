// Shading of scenes built in code, checked against values worked out by hand for chosen pixels.

#include <gtest/gtest.h>

#include <cmath>

#include "PassHarness.h"

namespace {

constexpr float kTol = 2e-4f;

Vec3 FlatSky(float s) {
    return {0.5f * kSkyAmbientR * s, 0.5f * kSkyAmbientG * s, 0.5f * kSkyAmbientB * s};
}

void ExpectColour(const Vec3& got, const Vec3& want, const char* what, int x, int y) {
    EXPECT_NEAR(got.x, want.x, kTol * std::max(1.0f, std::fabs(want.x))) << what << " at " << x << ", " << y;
    EXPECT_NEAR(got.y, want.y, kTol * std::max(1.0f, std::fabs(want.y))) << what << " at " << x << ", " << y;
    EXPECT_NEAR(got.z, want.z, kTol * std::max(1.0f, std::fabs(want.z))) << what << " at " << x << ", " << y;
}

}  // namespace

TEST(Shading, FlatAmbientOfWhiteQuadInPassOneAndClampedPreviewBytes) {
    PassHarness s(16, 16);
    const int white = s.Material({1, 1, 1});
    const int bright = s.Material({1.5f, 1.5f, 1.5f});
    s.Quad({-1, -1, 0}, {0, -1, 0}, {0, 1, 0}, {-1, 1, 0}, white);
    s.Quad({0, -1, 0}, {1, -1, 0}, {1, 1, 0}, {0, 1, 0}, bright);
    s.Build();
    s.Look({0, 0, 5}, {0, 0, -1}, {0, 1, 0}, 0.6f);  // sees [-1.6, 1.6]: the outer columns miss
    s.Pass(PassFlatAmbient);
    RenderTestSeam::ToneMap(s.r);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const Vec3 d = s.Ray(x, y);
            const float hx = 5.0f * d.x / -d.z, hy = 5.0f * d.y / -d.z;
            const Vec3 c = s.Pixel(x, y);
            const uint8_t* b = s.r.GetFrame().image + y * s.r.GetFrame().rowBytes + 3 * x;
            if (std::fabs(hx) > 1.05f || std::fabs(hy) > 1.05f) {
                EXPECT_EQ(c, (Vec3{0, 0, 0})) << x << ", " << y;  // no background yet: black
                EXPECT_EQ(b[0], 0);
            } else if (hx < -0.05f) {
                EXPECT_FLOAT_EQ(c.x, 0.8f);
                EXPECT_FLOAT_EQ(c.y, 0.8f);
                EXPECT_FLOAT_EQ(c.z, 0.8f);
                EXPECT_EQ(b[0], 204);
            } else if (hx > 0.05f && std::fabs(hx) < 0.95f && std::fabs(hy) < 0.95f) {
                EXPECT_FLOAT_EQ(c.x, 1.2f);
                EXPECT_EQ(b[0], 255);  // clamped, not wrapped to 50
                EXPECT_EQ(b[2], 255);
            }
        }
}

TEST(Shading, FlatAmbientShowsTheMaterialOfTheSideSeen) {
    // Seen from above: four squares side by side, their normals facing the eye (front seen) or
    // away (back seen); a material word names the front material in its low half and the back one
    // in its high half. Each square a mesh of its own, or all of them one mesh (whose tiles then
    // mix plain materials with ones that depend on the side or let light through).
    for (const bool oneMesh : {false, true}) {
        PassHarness s(64, 16);
        const int red = s.Material({1, 0, 0}), green = s.Material({0, 1, 0}), blue = s.Material({0, 0, 1});
        const int glass = s.Material({1, 1, 0}, 1.0f, 0.0f, 0, 0.5f);
        const int white = s.Material({1, 1, 1});
        std::vector<ModelVertex> v;
        std::vector<ModelFace> f;
        const auto flush = [&] {
            Input(s.r).StartMesh();
            Input(s.r).AppendFaces(int(v.size()), v.data(), int(f.size()), f.data());
            Input(s.r).EndMesh();
            v.clear(), f.clear();
        };
        const auto square = [&](float x0, float z, bool facingUp, int front, int back) {
            const float nz = facingUp ? 1.0f : -1.0f;
            const int first = int(v.size());
            const float corners[4][2] = {{x0, -4}, {x0 + 1, -4}, {x0 + 1, 4}, {x0, 4}};
            for (const auto& c : corners)
                v.push_back(ModelVertex{{c[0], c[1], z}, {0, 0, nz}, {0, 0}, {0, 0}});
            const int32_t word = front | (back << 16);
            f.push_back({{first, first + 1, first + 2}, word});
            f.push_back({{first, first + 2, first + 3}, word});
            if (!oneMesh)
                flush();
        };
        square(-2, 0, false, red, green);  // back seen: green
        square(-1, 0, true, red, green);   // front seen: red
        square(0, 0, false, blue, blue);   // one material on both sides: blue either way
        square(1, 1, true, glass, glass);  // half see-through, over a white square
        square(1, 0, true, white, white);
        if (oneMesh)
            flush();
        s.Build();
        ASSERT_EQ(RenderTestSeam::SceneOf(s.r).meshes.size(), oneMesh ? 1u : 5u);
        s.Look({0, 0, 20}, {0, 0, -1}, {0, 1, 0}, 0.0625f);  // sees x in [-2.5, 2.5]
        s.Pass(PassFlatAmbient);
        // Through the glass: its own ambient at half coverage, then the white square at the half
        // weight the glass lets through.
        const Vec3 want[4] = {{0, 0.8f, 0}, {0.8f, 0, 0}, {0, 0, 0.8f}, {0.8f, 0.8f, 0.4f}};
        int seen[4] = {};
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64; ++x) {
                const Vec3 d = s.Ray(x, y);
                const float across = 20.0f * d.x / -d.z + 2.0f;  // 0 to 4 over the squares
                const int square = int(std::floor(across));
                if (square < 0 || square > 3 || std::fabs(across - float(square) - 0.5f) > 0.35f)
                    continue;  // beside the squares or near an edge
                ExpectColour(s.Pixel(x, y), want[square], oneMesh ? "side seen, one mesh" : "side seen", x,
                             y);
                ++seen[square];
            }
        for (int square = 0; square < 4; ++square)
            EXPECT_GT(seen[square], 0) << square;
    }
}

TEST(Shading, FlatAmbientOfOneMeshOfManyMaterialsInPartTiles) {
    // One mesh of 11 x 9 squares, each of its own colour, filling the view from above at 13 x 11
    // pixels, so that tiles end inside the image both ways: every pixel shows its own square's
    // colour, in its own place and channels.
    constexpr int kColumns = 11, kRows = 9;
    PassHarness s(13, 11);
    std::vector<ModelVertex> v;
    std::vector<ModelFace> f;
    std::vector<Vec3> colours;
    for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < kColumns; ++i) {
            const Vec3 colour{0.1f + 0.12f * float(i), 0.9f - 0.09f * float(j), 0.05f * float(i + j)};
            colours.push_back(colour);
            const int m = s.Material(colour);
            const int first = int(v.size());
            const float x0 = float(i) - 5.5f, y0 = float(j) - 4.5f;
            const float corners[4][2] = {{x0, y0}, {x0 + 1, y0}, {x0 + 1, y0 + 1}, {x0, y0 + 1}};
            for (const auto& c : corners)
                v.push_back(ModelVertex{{c[0], c[1], 0}, {0, 0, 1}, {0, 0}, {0, 0}});
            const int32_t word = m | (m << 16);
            f.push_back({{first, first + 1, first + 2}, word});
            f.push_back({{first, first + 2, first + 3}, word});
        }
    Input(s.r).StartMesh();
    Input(s.r).AppendFaces(int(v.size()), v.data(), int(f.size()), f.data());
    Input(s.r).EndMesh();
    s.Build();
    ASSERT_EQ(RenderTestSeam::SceneOf(s.r).meshes.size(), 1u);
    EXPECT_FALSE(RenderTestSeam::SceneOf(s.r).meshes[0]->oneMaterialWord);
    s.Look({0, 0, 20}, {0, 0, -1}, {0, 1, 0}, 0.4f);
    s.Pass(PassFlatAmbient);
    int seen = 0, seenInPartTiles = 0;
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 13; ++x) {
            const Vec3 d = s.Ray(x, y);
            const float across = 20.0f * d.x / -d.z + 5.5f, up = 20.0f * d.y / -d.z + 4.5f;
            const int i = int(std::floor(across)), j = int(std::floor(up));
            const Vec3 c = s.Pixel(x, y);
            ASSERT_TRUE(i >= 0 && i < kColumns && j >= 0 && j < kRows) << x << ", " << y;
            if (std::fabs(across - float(i) - 0.5f) > 0.4f || std::fabs(up - float(j) - 0.5f) > 0.4f)
                continue;  // near an edge
            ExpectColour(c, colours[size_t(j * kColumns + i)] * 0.8f, "square", x, y);
            ++seen;
            seenInPartTiles += x >= 8 || y >= 8;
        }
    EXPECT_GT(seen, 13 * 11 / 3);
    EXPECT_GT(seenInPartTiles, 13 * 11 / 8);
}

TEST(Shading, MeshOfOneMaterialWordIsToldApart) {
    // A mesh holds one word for all when every triangle has the first one's, however the build
    // splits its triangles into ranges; a word that differs only far past the first range counts.
    struct Case {
        int triangles, differentAt;  // -1: none differs
        bool oneWord;
    };
    const Case cases[] = {{1, -1, true}, {40000, -1, true}, {40000, 1, false}, {40000, 39999, false}};
    for (const Case& c : cases) {
        PassHarness s(8, 8);
        const int red = s.Material({1, 0, 0}), blue = s.Material({0, 0, 1});
        const ModelVertex v[3] = {{{0, 0, 0}, {0, 0, 1}, {0, 0}, {0, 0}},
                                  {{1, 0, 0}, {0, 0, 1}, {0, 0}, {0, 0}},
                                  {{0, 1, 0}, {0, 0, 1}, {0, 0}, {0, 0}}};
        std::vector<ModelFace> f(size_t(c.triangles), ModelFace{{0, 1, 2}, red | (red << 16)});
        if (c.differentAt >= 0)
            f[size_t(c.differentAt)].material = red | (blue << 16);  // only the back differs
        Input(s.r).StartMesh();
        Input(s.r).AppendFaces(3, v, int(f.size()), f.data());
        Input(s.r).EndMesh();
        s.Build();
        ASSERT_EQ(RenderTestSeam::SceneOf(s.r).meshes.size(), 1u);
        EXPECT_EQ(RenderTestSeam::SceneOf(s.r).meshes[0]->oneMaterialWord, c.oneWord)
            << c.triangles << " " << c.differentAt;
    }
}

TEST(Shading, MaterialSlotsNameEachTrianglesWord) {
    // A mesh that mixes at most 256 material words keeps, per triangle, a slot among its distinct
    // words that names the triangle's own word, however the build splits its triangles into
    // ranges and wherever a word first turns up; a mesh of more words keeps no slots.
    for (const int words : {2, 3, 256, 257}) {
        PassHarness s(8, 8);
        std::vector<int> m;
        for (int k = 0; k < 17; ++k)
            m.push_back(s.Material({0.05f * float(k), 0.5f, 0.5f}));
        const ModelVertex v[3] = {{{0, 0, 0}, {0, 0, 1}, {0, 0}, {0, 0}},
                                  {{1, 0, 0}, {0, 0, 1}, {0, 0}, {0, 0}},
                                  {{0, 1, 0}, {0, 0, 1}, {0, 0}, {0, 0}}};
        // Word k: front m[k % 17], back m[k / 17]; the last word only in the last triangle.
        const int triangles = 40000;
        std::vector<ModelFace> f(static_cast<size_t>(triangles));
        for (int t = 0; t < triangles; ++t) {
            const int k = t == triangles - 1 ? words - 1 : int((uint32_t(t) * 7919u) % uint32_t(words - 1));
            f[size_t(t)] = ModelFace{{0, 1, 2}, m[size_t(k % 17)] | (m[size_t(k / 17)] << 16)};
        }
        Input(s.r).StartMesh();
        Input(s.r).AppendFaces(3, v, triangles, f.data());
        Input(s.r).EndMesh();
        s.Build();
        const Mesh& mesh = *RenderTestSeam::SceneOf(s.r).meshes[0];
        ASSERT_EQ(mesh.triangleMaterials.size(), size_t(triangles));
        if (words > 256) {
            EXPECT_TRUE(mesh.materialSlots.empty());
            EXPECT_TRUE(mesh.materialPalette.empty());
            continue;
        }
        ASSERT_EQ(mesh.materialPalette.size(), size_t(words));
        ASSERT_EQ(mesh.materialSlots.size(), size_t(triangles));
        int wrong = 0;
        for (int t = 0; t < triangles; ++t)
            wrong +=
                mesh.materialPalette[mesh.materialSlots[size_t(t)]] != mesh.triangleMaterials[size_t(t)] ||
                mesh.triangleMaterials[size_t(t)] != f[size_t(t)].material;
        EXPECT_EQ(wrong, 0) << words;
    }
}

TEST(Shading, OmniLightFallsOffAsOneOverDistance) {
    // Eye at (0, 0, 6) looking down, 24 x 24 pixels, fov 0.8: pixel (12, 12) looks straight down
    // and is shaded 0.1 above the floor at (0, 0, 0.1); (18, 12) at (1.247697, 0, 0.097838);
    // (3, 20) at (-1.873378, 1.665225, 0.092058). With the light at (0.3, -0.2, h) the direct
    // term is cos(incidence) / distance, worked out per point:
    //   h 2: (12, 12) 0.982467 / 1.933908, (18, 12) 0.891126 / 2.134561, (3, 20) 0.554417 / 3.441349
    //   h 4: (12, 12) 0.995754 / 3.916631, (18, 12) 0.970549 / 4.020572, (3, 20) 0.806582 / 4.845065
    struct Case {
        float height;
        int x, y;
        float direct;
    };
    const Case cases[] = {{2, 12, 12, 0.5080214f}, {2, 18, 12, 0.4174749f}, {2, 3, 20, 0.1611045f},
                          {4, 12, 12, 0.2542373f}, {4, 18, 12, 0.2413957f}, {4, 3, 20, 0.1664750f}};
    for (float height : {2.0f, 4.0f}) {
        PassHarness s(24, 24);
        s.Floor(0, 20, s.Material({1, 1, 1}));
        Input(s.r).AppendOmniLight({1, 1, 1}, {0.3f, -0.2f, height});
        Input(s.r).AppendOmniLight({5, 5, 5}, {0, 0, -1});  // under the floor: lights nothing seen
        s.Build();
        s.Look({0, 0, 6}, {0, 0, -1}, {0, 1, 0}, 0.8f);
        s.Pass(PassFullShading);
        const Vec3 a = FlatSky(1);
        for (const Case& c : cases)
            if (c.height == height)
                ExpectColour(s.Pixel(c.x, c.y), {a.x + c.direct, a.y + c.direct, a.z + c.direct}, "omni", c.x,
                             c.y);
    }
}

TEST(Shading, SpotConeEdges) {
    // Eye at (0, 0, 6) looking down, 32 x 32 pixels, fov 0.9; the spot at (0, 0, 3) points down
    // with colour 2. Along row 16 pixel x is shaded at angle a off the spot's axis, distance d:
    //   x 16: a 0, d 2.9;  21: a 0.29792;  22: a 0.35300;  23: a 0.40593;  24: a 0.45654;  25: a 0.50474
    // Inside the inner cone the light is 2 cos(a) / d; between the cones it fades smoothly on the
    // cosine (t = (cos a - cos outer) / (cos inner - cos outer), t^2 (3 - 2t)): 0.877529, 0.543878,
    // 0.164481 at x 22, 23, 24 for the cones 0.3 and 0.5; beyond the outer cone nothing. Equal
    // cones cut off sharply.
    struct Case {
        float inner, outer;
        float direct[10];  // x 16 ... 25 of row 16
    };
    const Case cases[] = {{0.3f,
                           0.5f,
                           {0.6896552f, 0.6870523f, 0.6793603f, 0.6669163f, 0.6502421f, 0.6299917f,
                            0.5325659f, 0.3163674f, 0.0913020f, 0.0f}},
                          {0.4f,
                           0.4f,
                           {0.6896552f, 0.6870523f, 0.6793603f, 0.6669163f, 0.6502421f, 0.6299917f,
                            0.6068926f, 0.0f, 0.0f, 0.0f}}};
    for (const Case& c : cases) {
        PassHarness s(32, 32);
        s.Floor(0, 20, s.Material({1, 1, 1}));
        Input(s.r).AppendSpotLight({2, 2, 2}, {0, 0, 3}, {0, 0, -1}, c.inner, c.outer);
        s.Build();
        s.Look({0, 0, 6}, {0, 0, -1}, {0, 1, 0}, 0.9f);
        s.Pass(PassFullShading);
        const Vec3 a = FlatSky(1);
        for (int i = 0; i < 10; ++i) {
            const float d = c.direct[i];
            ExpectColour(s.Pixel(16 + i, 16), {a.x + d, a.y + d, a.z + d}, "spot", 16 + i, 16);
        }
        // The far corner lies outside both cones.
        ExpectColour(s.Pixel(0, 0), a, "spot", 0, 0);
    }
}

TEST(Shading, ShadowBehindOpaqueAndThroughHalfTransparentSheets) {
    struct Case {
        std::vector<float> sheetOpacities;
        float transmission;
    };
    const Case cases[] = {
        {{}, 1.0f}, {{1.0f}, 0.0f}, {{0.5f}, 0.5f}, {{0.5f, 0.5f}, 0.25f}, {{0.995f}, 0.0f}};
    // Eye at (0, 0, 1) looking down, 8 x 8 pixels, fov 0.5; the light at (0, 0, 4). Pixel (4, 4) is
    // shaded at (0, 0, 0.1): cos 1, distance 3.9, so 1 / 3.9 unshadowed; (0, 0) at
    // (-0.231326, -0.231326, 0.094055): 0.2542366; (7, 2) at (0.172844, -0.115229, 0.097452):
    // 0.2555189.
    struct Point {
        int x, y;
        float direct;
    };
    const Point points[] = {{4, 4, 0.2564103f}, {0, 0, 0.2542366f}, {7, 2, 0.2555189f}};
    for (const Case& c : cases) {
        PassHarness s(8, 8);
        s.Floor(0, 10, s.Material({1, 1, 1}));
        float z = 2.0f;
        for (float opacity : c.sheetOpacities) {
            // One triangle: a shadow ray along the shared edge of two would pass the sheet twice.
            s.Triangle({-1, -1, z}, {3, -1, z}, {-1, 3, z}, s.Material({1, 1, 1}, 1.0f, 0.0f, 0, opacity));
            z += 0.5f;
        }
        Input(s.r).AppendOmniLight({1, 1, 1}, {0, 0, 4});
        s.Build();
        // The eye sits below the sheets: it sees only the floor, whose centre lies in their shadow.
        s.Look({0, 0, 1}, {0, 0, -1}, {0, 1, 0}, 0.5f);
        s.Pass(PassFullShading);
        const Vec3 a = FlatSky(1);
        for (const Point& p : points) {
            const float direct = c.transmission * p.direct;
            ExpectColour(s.Pixel(p.x, p.y), {a.x + direct, a.y + direct, a.z + direct}, "shadow", p.x, p.y);
        }
    }
}

TEST(Shading, MirrorShowsColouredQuadAndLeavesDiffuseNeighboursAlone) {
    PassHarness s(16, 16);
    const int mirror = s.Material({0, 0, 0}, 0.0f, 1.0f);
    const int white = s.Material({1, 1, 1});
    const int red = s.Material({1, 0, 0});
    // Left half of the floor a mirror, right half white; every tile column 0..7 mixes neither,
    // but the tiles straddling x = 0 mix both.
    s.Quad({-10, -10, 0}, {0, -10, 0}, {0, 10, 0}, {-10, 10, 0}, mirror);
    s.Quad({0, -10, 0}, {10, -10, 0}, {10, 10, 0}, {0, 10, 0}, white);
    s.Quad({-3, -3, 4}, {-3, 3, 4}, {3, 3, 4}, {3, -3, 4}, red);  // faces down
    s.Build();
    s.Look({0.01f, 0.01f, 2}, {0, 0, -1}, {0, 1, 0}, 0.6f);
    s.Pass(PassFullShading);
    const Vec3 a = FlatSky(1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const Vec3 p = s.ShadedPointOnPlane(x, y, 0.0f);
            if (std::fabs(p.x) < 0.05f)
                continue;
            if (p.x > 0)
                ExpectColour(s.Pixel(x, y), a, "diffuse", x, y);
            else
                ExpectColour(s.Pixel(x, y), {a.x, 0, 0}, "mirror", x, y);
        }
}

TEST(Shading, FaintMirrorLaneAddsNoBackgroundButTracesOn) {
    // Reflection 0.01: the reflected weight falls below 0.02, yet a quad it reaches still shows.
    PassHarness s(8, 8);
    s.Floor(0, 10, s.Material({0, 0, 0}, 0.0f, 0.01f));
    s.Quad({-3, -3, 4}, {-3, 3, 4}, {3, 3, 4}, {3, -3, 4}, s.Material({1, 1, 1}));
    s.Build();
    s.Look({0, 0, 2}, {0, 0, -1}, {0, 1, 0}, 0.3f);
    s.Pass(PassFullShading);
    ExpectColour(s.Pixel(4, 4), FlatSky(0.01f), "faint mirror", 4, 4);
}

TEST(Shading, RefractionAndTotalInternalReflection) {
    // Light falls straight down through a flat glass top and leaves through a tilted bottom face:
    // at 30 degrees it refracts out and sees the floor, at 60 degrees (sin > 1 / 1.5) it is
    // totally reflected and the lane ends.
    for (float tiltDegrees : {30.0f, 60.0f}) {
        PassHarness s(8, 8);
        const int glass = s.Material({1, 1, 1}, 1.0f, 0.0f, 0, 0.0f, 1.5f);
        s.Floor(1, 5, glass);
        const float a = tiltDegrees * 3.14159265f / 180.0f;
        const Vec3 along{std::cos(a), 0, -std::sin(a)}, side{0, 1, 0};
        const float S = 3.0f;
        s.Quad(-S * along - S * side, S * along - S * side, S * along + S * side, -S * along + S * side,
               glass);
        s.Floor(-3, 40, s.Material({1, 1, 1}));
        s.Build();
        s.Look({0, 0, 5}, {0, 0, -1}, {0, 1, 0}, 0.02f);
        s.Pass(PassFullShading);
        const Vec3 want = tiltDegrees < 45 ? FlatSky(1) : Vec3{0, 0, 0};
        ExpectColour(s.Pixel(4, 4), want, "glass", 4, 4);
    }
}

TEST(Shading, LightEmittingMeshLightsTheFloor) {
    PassHarness s(8, 8);
    s.Floor(0, 20, s.Material({1, 1, 1}));
    // A 2 x 2 emitter at height 2 whose triangles face down.
    const float tri[18] = {-1, -1, 2, -1, 1, 2, 1, 1, 2, -1, -1, 2, 1, 1, 2, 1, -1, 2};
    Input(s.r).AppendLEMLight({3, 2, 1}, 2, tri);
    s.r.SetUseLEM(true);
    s.Build();
    const LEMLight& lem = RenderTestSeam::SceneOf(s.r).lemLights[0];
    EXPECT_FLOAT_EQ(lem.power[0], 12.0f);
    ASSERT_FALSE(lem.samplePoints.empty());
    s.Look({0, 0, 1.5f}, {0, 0, -1}, {0, 1, 0}, 0.3f);
    s.Pass(PassFullShading);

    // Pixel (4, 4) is shaded at (0, 0, 0.1), h = 1.9 below the emitter's centre. A uniform emitter
    // of colour c over area A lights it with c A / A times the integral of cos(at the floor)
    // cos(at the emitter) / d^2 over the square: h^2 / (x^2 + y^2 + h^2)^2 over [-1, 1]^2, which
    // is 0.812022 (midpoint rule below). The renderer estimates it from its sample points, so the
    // two agree to the sampling error.
    const float h = 1.9f;
    const int n = 400;
    double integral = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = -1.0 + (i + 0.5) * 2.0 / n, y = -1.0 + (j + 0.5) * 2.0 / n;
            const double q = x * x + y * y + double(h) * h;
            integral += double(h) * h / (q * q) * (4.0 / (double(n) * n));
        }
    EXPECT_NEAR(integral, 0.812022, 1e-5);
    const Vec3 a = FlatSky(1);
    const Vec3 p = s.Pixel(4, 4);
    EXPECT_NEAR(p.x - a.x, 3.0 * integral, 0.02 * 3.0 * integral);
    // Every sample lights the three channels alike: they keep the emitter's 3 : 2 : 1 exactly.
    EXPECT_NEAR((p.x - a.x) / (p.z - a.z), 3.0, 1e-4);
    EXPECT_NEAR((p.y - a.y) / (p.z - a.z), 2.0, 1e-4);
}

TEST(Shading, MaterialThresholds) {
    // Diffuse light needs a factor above 0.02; an opacity below 0.99 lets the floor through.
    struct Case {
        float diffuseFactor, opacity;
        bool lit, seeThrough;
    };
    const Case cases[] = {{0.02f, 1.0f, false, false},
                          {0.021f, 1.0f, true, false},
                          {1.0f, 0.99f, true, false},
                          {1.0f, 0.98f, true, true}};
    for (const Case& c : cases) {
        PassHarness s(8, 8);
        s.Floor(0, 10, s.Material({0, 1, 0}));  // green floor under the sheet
        s.Floor(1, 10, s.Material({1, 0, 0}, c.diffuseFactor, 0.0f, 0, c.opacity));
        Input(s.r).AppendOmniLight({1, 1, 1}, {0, 0, 3});
        s.Build();
        s.Look({0, 0, 2}, {0, 0, -1}, {0, 1, 0}, 0.2f);
        s.Pass(PassFullShading);
        const Vec3 p = s.Pixel(4, 4);
        const Vec3 a = FlatSky(1);
        // Red: the sheet's ambient, plus the omni light 1.9 above the shaded point when diffuse is on.
        const float direct = c.lit ? c.diffuseFactor / 1.9f : 0.0f;
        EXPECT_NEAR(p.x, c.opacity * (a.x + direct), 1e-4f) << c.diffuseFactor << " " << c.opacity;
        EXPECT_EQ(p.y > 0.0f, c.seeThrough) << c.diffuseFactor << " " << c.opacity;
    }
}

TEST(Shading, GlossySampleCountsShowAsGlossyRounds) {
    // One tile on a reflective floor whose reflected rays all escape: the tile's first shading
    // call plus one call per glossy round (count - 1 rounds) or one mirror call.
    struct Case {
        float reflection;
        int glossiness, calls;
    };
    const Case cases[] = {{0.51f, 3, 4}, {0.52f, 3, 7}, {0.2f, 3, 2}, {0.6f, 0, 2}, {0.0f, 3, 1}};
    for (const Case& c : cases) {
        PassHarness s(8, 8);
        s.Floor(0, 10, s.Material({1, 1, 1}, 1.0f, c.reflection, c.glossiness));
        s.Build();
        s.Look({0, 0, 2}, {0, 0, -1}, {0, 1, 0}, 0.5f);
        s.Pass(PassFullShading);
        EXPECT_EQ(s.r.GetFrame().renderBlockCalls, c.calls) << c.reflection << " " << c.glossiness;
    }
}

TEST(Shading, PassTwoLightsOnlyByTheSun) {
    PassHarness s(8, 8);
    s.Floor(0, 10, s.Material({0.5f, 0.5f, 0.5f}));
    Light& sun = RenderTestSeam::SceneOf(s.r).lights[0];
    sun.type = LightTypeDirectional;
    sun.colour[0] = sun.colour[1] = sun.colour[2] = 2.0f;
    sun.direction[0] = 0.6f, sun.direction[1] = 0.0f, sun.direction[2] = -0.8f;
    Input(s.r).AppendOmniLight({9, 9, 9}, {0, 0, 1});
    LightFactors factors;
    factors.sun = 0.5f;
    s.r.SetLightFactors(factors);
    s.Build();
    s.Look({0, 0, 3}, {0, 0, -1}, {0, 1, 0}, 0.3f);
    s.Pass(PassDirectLight);
    // Flat ambient 0.5 x sky plus the sun: colour 2 x factor 0.5 x cosine 0.8, on a 0.5 surface.
    const Vec3 a = FlatSky(0.5f);
    for (int y = 0; y < 8; y += 7)
        for (int x = 0; x < 8; x += 7)
            ExpectColour(s.Pixel(x, y), {a.x + 0.4f, a.y + 0.4f, a.z + 0.4f}, "sun", x, y);
}

TEST(Shading, OmniSpecularHighlight) {
    PassHarness s(24, 24);
    // Black diffuse colour (no ambient), diffuse off, white specular with exponent 10.
    s.Floor(0, 20, s.Material({0, 0, 0}, 0.0f, 0.0f, 0, 1.0f, 1.0f, 10.0f, {1, 1, 1}));
    Input(s.r).AppendOmniLight({1, 1, 1}, {0.5f, 0.2f, 3});
    s.Build();
    s.Look({-0.5f, -0.2f, 3}, {0, 0, -1}, {0, 1, 0}, 0.9f);
    s.Pass(PassFullShading);
    // The highlight is c^10 / d, c the cosine between the light mirrored at the floor and the
    // way back to the eye, d the distance to the light. Pixel (12, 12) is shaded at
    // (-0.5, -0.2, 0.1): d = sqrt(1 + 0.16 + 8.41) = 3.093542, c = 2.9 / d = 0.937437;
    // (18, 14) at (0.201176, 0.033725, 0.096909): d 2.923163, c 0.990797; (16, 14), nearest the
    // mirror point, at (-0.032792, 0.033604, 0.098418): d 2.954781, c 0.999496; (23, 23): d 3.062176,
    // c 0.662039; the corner (0, 0)
    // faces away (c 0.173, below 1e-8).
    struct Case {
        int x, y;
        float highlight;
    };
    const Case cases[] = {
        {12, 12, 0.1694199f}, {18, 14, 0.3118852f}, {16, 14, 0.3367338f}, {23, 23, 0.0052820f}, {0, 0, 0.0f}};
    for (const Case& c : cases)
        ExpectColour(s.Pixel(c.x, c.y), {c.highlight, c.highlight, c.highlight}, "specular", c.x, c.y);
}
