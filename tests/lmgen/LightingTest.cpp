/*
 * Checks the Lighting stage, which computes a colour for each atlas texel from the position,
 * normal and material id written into its buffers, the triangles added as scene geometry, and the
 * lights. Rig sets up a Lighting object with a device, three workers and a square size. Run calls
 * BuildGeometry and then Start. Each expected value is an ambient part plus direct light: the
 * ambient part is 0.5 × kTint without occlusion rays, or 0.25 × kTint plus a 0.25 / 64 share for
 * each of 64 open hemisphere directions with them. The tests cover translucent and alpha-textured
 * occluders, spot cones, emitting meshes, the hemisphere sequence, sky colours, grouped and single
 * rays, and progress reporting with cancel.
 */
#include "TestScenes.h"
#include "lmgen/Lighting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace lmgen {
namespace {

// The colour the ambient term is scaled by in every expected value below.
const Vector3f kTint(1.0f, 252.0f / 255.0f, 224.0f / 255.0f);

// A lighting object over a small atlas whose texels the test places by hand.
struct Rig {
    Lighting lighting;
    int size;

    // The size is set here, before any Texel call, because Texel indexes the position, normal and
    // material buffers as x + y × size.
    explicit Rig(int s = 32, bool ambientOcclusion = false) : size(s) {
        lighting.SetDevice(test::Device());
        lighting.SetWorkerCount(3);
        lighting.SetSize(s, s);
        lighting.SetUseAmbientOcclusion(ambientOcclusion);
    }
    // Adds a material with zero colours and no alpha texture; only the opacity varies. The
    // returned id goes into the triangle records of Quad and Sheet.
    int Material(float opacity = 1) {
        return lighting.AddMaterial(Vector3f::Zero(), Vector3f::Zero(), false, 0, 0, 1, opacity, nullptr,
                                    Matrix3f::Identity());
    }
    // The quad a, b, c, d with texture coordinates (0,0), (1,0), (1,1), (0,1).
    void Quad(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& d, int material) {
        // The normal comes from the edges a→b and a→c, so the winding order of the corners decides
        // which way the quad faces. Each vertex record is 10 floats: position, normal, uv and two
        // zeros.
        const Vector3f n = (b - a).cross(c - a).normalized();
        const Vector3f p[4] = {a, b, c, d};
        const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        std::vector<float> v;
        for (int i = 0; i < 4; ++i)
            v.insert(v.end(), {p[i].x(), p[i].y(), p[i].z(), n.x(), n.y(), n.z(), uv[i][0], uv[i][1], 0, 0});
        // Two triangles, (a, b, c) and (a, c, d). Each is three vertex indices followed by its
        // material id.
        const int t[8] = {0, 1, 2, material, 0, 2, 3, material};
        lighting.AddGeometry(4, v.data(), 2, t);
    }
    // A horizontal sheet at height z, facing up.
    void Sheet(float z, int material, float half = 50) {
        Quad({-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}, material);
    }
    void Texel(int x, int y, const Vector3f& p, const Vector3f& n = Vector3f(0, 0, 1), int material = 0) {
        const size_t i = x + size_t(y) * size;
        for (int k = 0; k < 3; ++k) {
            lighting.Positions()[3 * i + k] = p[k];
            lighting.Normals()[3 * i + k] = n[k];
        }
        lighting.MaterialIds()[i] = material;
    }
    Vector3f Out(int x, int y) const {
        const float* o = lighting.Output() + 3 * (x + size_t(y) * size);
        return Vector3f(o[0], o[1], o[2]);
    }
    // BuildGeometry has to come before Start. The emitting-mesh test calls BuildGeometry on its
    // own so it can edit the sample points before starting.
    void Run() {
        lighting.BuildGeometry();
        lighting.Start();
    }
};

void ExpectNear(const Vector3f& a, const Vector3f& b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x(), b.x(), eps);
    EXPECT_NEAR(a.y(), b.y(), eps);
    EXPECT_NEAR(a.z(), b.z(), eps);
}

TEST(Lighting, AmbientTermWithAndWithoutOcclusion) {
    for (bool ao : {false, true}) {
        // With no geometry, all 64 occlusion rays are open, so 0.25 + 64 × 0.25 / 64 = 0.5 of the
        // tint: the same value with and without occlusion.
        Rig s(32, ao);
        s.Material();
        s.Texel(3, 4, {0, 0, 0});
        s.Run();
        // Without occlusion rays 0.5 of the tint; with them 0.25 plus 64 unoccluded shares of 0.25 / 64.
        ExpectNear(s.Out(3, 4), 0.5f * kTint);
        ExpectNear(s.Out(5, 4), Vector3f::Zero(), 0);  // no surface: no light at all
        // Run has to return with the workers finished.
        EXPECT_FALSE(s.lighting.IsRunning());
    }
}

TEST(Lighting, OcclusionRaysStopAtACeiling) {
    Rig s(32, true);
    const int m = s.Material();
    s.Sheet(3, m);  // a ceiling 3 above: every occlusion ray longer than 3 along z is blocked
    s.Texel(0, 0, {0, 0, 0});
    s.Run();
    // Only the first 64 hemisphere directions are counted. A direction is open when its ray's z
    // extent, d.z × distance, stays under the ceiling height of 3.
    const auto& d = s.lighting.HemisphereDirections();
    const auto& far = s.lighting.OcclusionDistances();
    int open = 0;
    for (int k = 0; k < 64; ++k)
        open += d[k].z() * far[k] < 3;  // the texel's normal is +z: directions are used as they are
    ExpectNear(s.Out(0, 0), 0.25f * kTint + open * (0.25f / 64) * kTint);
    EXPECT_LT(open, 64);
}

// By the inverse-square rule used in the translucent-sheet test, a light of 10 at distance 1 would
// give 10. The expected direct term here is (1, 1, 1).
TEST(Lighting, OmniLightAtDistanceOneIsScaledToOne) {
    Rig s;
    s.Material();
    s.Texel(0, 0, {0, 0, 0});
    s.lighting.AddOmniLight({10, 10, 10}, {0, 0, 1});
    s.Run();
    ExpectNear(s.Out(0, 0), 0.5f * kTint + Vector3f(1, 1, 1));
}

TEST(Lighting, ShadowThroughTranslucentSheets) {
    struct Case {
        int sheets;
        float opacity;
        float transmitted;
    };
    // A light of (1, 1, 1) at the texel; each sheet of opacity 0.5 halves it, and the trace ends
    // after the fifth surface.
    const Case cases[] = {{0, 0.5f, 1},         {1, 0.5f, 0.5f}, {5, 0.5f, 1 / 32.0f},
                          {6, 0.5f, 1 / 32.0f}, {1, 1.0f, 0},    {2, 0.75f, 1 / 16.0f}};
    // Every case runs with grouped and with single rays. Worked example: two sheets of opacity
    // 0.75 each pass 0.25 of the light, so 0.25 × 0.25 = 1/16.
    for (bool grouped : {true, false}) {
        for (const Case& k : cases) {
            Rig s;
            s.lighting.SetGroupedRays(grouped);
            s.Material();
            const int sheet = s.Material(k.opacity);
            for (int i = 0; i < k.sheets; ++i)
                s.Sheet(2.0f + 2 * i, sheet);
            s.Texel(0, 0, {0, 0, 0});
            s.lighting.AddOmniLight({400, 400, 400}, {0, 0, 20});  // 400 / 20^2 = 1
            s.Run();
            SCOPED_TRACE(testing::Message()
                         << k.sheets << " sheets of " << k.opacity << (grouped ? " grouped" : ""));
            ExpectNear(s.Out(0, 0), 0.5f * kTint + Vector3f::Constant(k.transmitted));
        }
    }
}

TEST(Lighting, AlphaTextureIsReadWhereTheShadowRayHits) {
    // 4 x 4 texels, row 0 at v = 0: only the texel of the lowest u and v is opaque.
    std::vector<uint8_t> rgba(4 * 4 * 4, 200);
    for (int i = 0; i < 16; ++i)
        rgba[4 * i + 3] = i == 0 ? 255 : 0;
    for (bool grouped : {true, false}) {
        Rig s;
        s.lighting.SetGroupedRays(grouped);
        s.Material();
        const int sheet = s.lighting.AddMaterial(Vector3f::Zero(), Vector3f::Zero(), true, 4, 4, 1, 1,
                                                 rgba.data(), Matrix3f::Identity());
        s.Quad({-10, -10, 5}, {10, -10, 5}, {10, 10, 5}, {-10, 10, 5},
               sheet);               // u = (x + 10) / 20, v likewise
        s.Texel(0, 0, {-8, -8, 0});  // u = v = 0.1: the opaque texel
        s.Texel(1, 0, {8, -8, 0});   // u = 0.9
        s.Texel(2, 0, {-8, 8, 0});   // v = 0.9
        s.Texel(3, 0, {-3, -3, 0});  // u = v = 0.35: column and row 1
        // The light shines straight down. Texel (0, 0) is shadowed by the opaque texture texel.
        // The other three rays pass through texels whose alpha is 0, so they get the full light.
        s.lighting.AddDirectionalLight({1, 1, 1}, {0, 0, -1});
        s.Run();
        ExpectNear(s.Out(0, 0), 0.5f * kTint);
        ExpectNear(s.Out(1, 0), 0.5f * kTint + Vector3f(1, 1, 1));
        ExpectNear(s.Out(2, 0), 0.5f * kTint + Vector3f(1, 1, 1));
        ExpectNear(s.Out(3, 0), 0.5f * kTint + Vector3f(1, 1, 1));
    }
}

TEST(Lighting, DirectionalLightsOnlyWhenSwitchedOn) {
    for (bool on : {true, false}) {
        Rig s;
        s.lighting.SetUseDirectionalLights(on);
        s.Material();
        s.Texel(0, 0, {0, 0, 0});
        // The texel's normal is +z, and this direction's cosine with it is 0.8. That is why the
        // expected term is 0.8 × colour when the light is on.
        s.lighting.AddDirectionalLight({0.25f, 0.5f, 0.75f}, Vector3f(0, -0.6f, -0.8f));
        s.Run();
        ExpectNear(s.Out(0, 0), 0.5f * kTint + (on ? 0.8f : 0.0f) * Vector3f(0.25f, 0.5f, 0.75f));
    }
}

TEST(Lighting, SpotCone) {
    struct Case {
        float inner, outer, angle;
        float weight;  // share of the unshaped contribution
    };
    // Smoothstep between the cosines of the outer and inner angles: it gives 0 at the outer edge
    // and 1 at the inner edge.
    const auto smooth = [](float h, float ci, float co) {
        const float t = (h - co) / (ci - co);
        return t * t * (3 - 2 * t);
    };
    // A light 10 above the origin points straight down, and a texel at x = 10 tan(angle) lies at
    // exactly that angle off the axis. For example, 0.1 is inside the inner 0.2, so its weight is
    // 1. With inner equal to outer, 0.29 is fully lit and 0.31 is dark.
    const Case cases[] = {
        {0.3f, 0.3f, 0.29f, 1},  // equal angles: no smooth edge
        {0.3f, 0.3f, 0.31f, 0},
        {0.2f, 0.4f, 0.3f, smooth(std::cos(0.3f), std::cos(0.2f), std::cos(0.4f))},
        {0.2f, 0.4f, 0.1f, 1},
    };
    for (const Case& k : cases) {
        Rig s;
        s.Material();
        const float x = 10 * std::tan(k.angle);
        s.Texel(0, 0, {x, 0, 0});
        s.lighting.AddSpotLight({100, 100, 100}, {0, 0, 10}, {0, 0, -1}, k.inner, k.outer);
        s.Run();
        const float d = std::sqrt(x * x + 100);
        // 10 / d is the cosine at the texel and d² is the squared distance, applied to the light's
        // colour of 100.
        const float lit = 100 * (10 / d) / (d * d) * k.weight;
        SCOPED_TRACE(k.angle);
        ExpectNear(s.Out(0, 0), 0.5f * kTint + Vector3f::Constant(lit), 1e-4f);
    }
}

TEST(Lighting, LightEmittingMeshUsesItsFirst64Samples) {
    Rig s;
    s.Material();
    s.Texel(0, 0, {0, 0, 0});
    // A 10 x 10 emitter 5 above, facing down.
    std::vector<Vector3f> v = {{-5, -5, 5}, {5, 5, 5}, {5, -5, 5}, {-5, -5, 5}, {-5, 5, 5}, {5, 5, 5}};
    s.lighting.AddLEMLight({0.5f, 1, 2}, v, {{0, 0, -1}, {0, 0, -1}});
    s.lighting.BuildGeometry();
    LEMLight& light = s.lighting.Scene().lemLights[0];
    // Power is the emitter's area times its colour: 10 × 10 = 100.
    ExpectNear(light.power, 100 * Vector3f(0.5f, 1, 2), 1e-3f);
    ASSERT_FALSE(light.samplePoints.empty());
    for (const auto& p : light.samplePoints) {
        EXPECT_NEAR(p.z(), 5 - 1e-4f, 1e-5f);
        EXPECT_LT(std::abs(p.x()), 5);
        EXPECT_LT(std::abs(p.y()), 5);
    }
    // 500 samples: beyond the 64th they sit right above the texel and would dominate if used.
    light.samplePoints.resize(64, Vector3f(1, 1, 5));
    light.sampleNormals.resize(64, Vector3f(0, 0, -1));
    light.samplePoints.resize(500, Vector3f(0, 0, 1));
    light.sampleNormals.resize(500, Vector3f(0, 0, -1));
    s.lighting.Start();
    Vector3f expected = 0.5f * kTint;
    for (int i = 0; i < 64; ++i) {
        const Vector3f d = light.samplePoints[i];  // from the texel at the origin
        const float r = d.norm();
        // The emitter faces -z and the texel faces +z, so both cosines equal d.z / r.
        const float cosTexel = d.z() / r, cosLight = d.z() / r;
        // Each of the 64 samples carries one 64th of the power.
        expected += light.power / 64 * (cosTexel * cosLight / (r * r));
    }
    ExpectNear(s.Out(0, 0), expected, 1e-5f);
}

TEST(Lighting, HemisphereDirectionsFollowTheDefaultRandSequenceAndIgnoreOtherCallers) {
    // The first accepted sample of the C library's sequence as rand() gives it after srand(1), its
    // default: three values per candidate, kept when inside the unit sphere.
    std::srand(1);
    Vector3f first;
    do {
        const double r1 = std::rand(), r2 = std::rand(), r3 = std::rand();
        first = Vector3f(float(2 * r1 / 2147483648.0 - 1), float(2 * r2 / 2147483648.0 - 1),
                         float((r3 + 1) / 2147483648.0));
    } while (!(first.norm() < 1));
    // Reseeding and extra rand() calls before and between the two constructions must not change
    // the 10000 directions either object gets.
    std::srand(77);  // another caller of rand() in the middle
    Lighting a;
    for (int i = 0; i < 5; ++i)
        std::rand();
    Lighting b;
    ASSERT_EQ(a.HemisphereDirections().size(), 10000u);
    EXPECT_EQ(a.HemisphereDirections(), b.HemisphereDirections());
    EXPECT_EQ(a.OcclusionDistances(), b.OcclusionDistances());
    ExpectNear(a.HemisphereDirections()[0], first.normalized(), 1e-6f);
    // The occlusion distance is 20 times the length of the accepted candidate before normalising.
    EXPECT_NEAR(a.OcclusionDistances()[0], 20 * first.norm(), 1e-5);
    for (const auto& d : a.HemisphereDirections()) {
        EXPECT_GT(d.z(), 0);
        EXPECT_NEAR(d.norm(), 1, 1e-5);
    }
}

TEST(Lighting, ZeroAreaEmitterTrianglesGetNoSamples) {
    Rig s;
    s.Material();
    // The first triangle of the first light is collinear and has no area, so all samples come from
    // the second. The second light is one repeated point and gets none.
    std::vector<Vector3f> v = {{0, 0, 5}, {4, 0, 5}, {8, 0, 5}, {-5, -5, 5}, {5, 5, 5}, {5, -5, 5}};
    s.lighting.AddLEMLight({1, 1, 1}, v, {{0, 0, -1}, {0, 0, -1}});
    s.lighting.AddLEMLight({1, 1, 1}, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 0, 0}});
    s.lighting.BuildGeometry();
    const auto& lights = s.lighting.Scene().lemLights;
    EXPECT_TRUE(lights[1].samplePoints.empty());
    ASSERT_FALSE(lights[0].samplePoints.empty());
    for (const auto& p : lights[0].samplePoints) {
        ASSERT_TRUE(p.allFinite());
        EXPECT_GT(p.x(), p.y());  // inside the second triangle, below its diagonal
    }
}

TEST(Lighting, SkyColoursReplaceTheFlatAmbient) {
    // A table of 181 elevations by 361 azimuths, indexed a + 361e. Each entry holds e / 1000 and a
    // / 1000, so the elevation and azimuth a lookup used can be read back from the colour.
    std::vector<Vector3f> sky(181 * 361);
    for (int e = 0; e <= 180; ++e)
        for (int a = 0; a <= 360; ++a)
            sky[a + 361 * e] = Vector3f(e / 1000.0f, a / 1000.0f, 0.5f);
    for (bool ao : {false, true}) {
        Rig s(32, ao);
        s.lighting.SetSkyColors(sky);
        s.Material();
        s.Texel(0, 0, {0, 0, 0}, {0, 0, 1});
        s.Texel(1, 0, {0, 0, 0}, {-1, 0, 0});
        s.Run();
        // Straight up: elevation 0. West (-x): elevation 90, azimuth 90 (0 is +y, growing through -x).
        const float share = ao ? 0.5f : 0.25f;
        ExpectNear(s.Out(0, 0), share * Vector3f(0, 0, 0.5f));
        ExpectNear(s.Out(1, 0), share * Vector3f(0.09f, 0.09f, 0.5f), 1e-4f);
        // +x: elevation 90, azimuth 270, so (0.09, 0.27). (0, 1, 1) is 45 degrees from straight up
        // toward azimuth 0, so (0.045, 0).
        ExpectNear(s.lighting.SkyColor({1, 0, 0}), Vector3f(0.09f, 0.27f, 0.5f), 1e-4f);
        ExpectNear(s.lighting.SkyColor({0, 1, 1}), Vector3f(0.045f, 0, 0.5f), 1e-4f);
    }
}

TEST(Lighting, GroupedRaysGiveTheSameTexelsAsOneAtATime) {
    std::vector<uint8_t> rgba(8 * 8 * 4, 90);
    for (int i = 0; i < 64; ++i)
        rgba[4 * i + 3] = static_cast<uint8_t>((i * 37) % 256);
    std::vector<Vector3f> results[2];
    for (int pass = 0; pass < 2; ++pass) {
        Rig s(64, true);
        s.lighting.SetGroupedRays(pass == 0);
        const int floor = s.Material();
        const int half = s.Material(0.5f);
        const int thin = s.Material(0.2f);
        const int textured = s.lighting.AddMaterial(Vector3f::Zero(), Vector3f::Zero(), true, 8, 8, 1, 1,
                                                    rgba.data(), Matrix3f::Identity());
        s.Quad({-40, -40, 0}, {40, -40, 0}, {40, 40, 0}, {-40, 40, 0}, floor);
        s.Quad({-10, -30, 6}, {20, -30, 6}, {20, 10, 6}, {-10, 10, 6}, half);
        s.Quad({-30, -10, 9}, {10, -10, 9}, {10, 30, 9}, {-30, 30, 9}, thin);
        s.Quad({-20, -20, 12}, {20, -20, 12}, {20, 20, 12}, {-20, 20, 12}, textured);
        s.Quad({-5, 15, 0}, {5, 15, 0}, {5, 15, 8}, {-5, 15, 8}, floor);  // an opaque wall
        s.Quad({-25, -25, 3.5f}, {-15, -25, 3.5f}, {-15, -15, 3.5f}, {-25, -15, 3.5f}, half);
        // One texel in five, where (7x + 3y) % 5 == 0, is left without a surface, so empty texels
        // are compared too.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if ((x * 7 + y * 3) % 5 != 0)
                    s.Texel(x, y, {x - 32.0f + 0.3f, y - 32.0f + 0.6f, 0.01f}, Vector3f(0, 0, 1), floor);
        s.lighting.AddOmniLight({300, 280, 260}, {0, 0, 16});
        s.lighting.AddSpotLight({500, 500, 400}, {10, 10, 20}, Vector3f(-0.3f, -0.3f, -1).normalized(), 0.4f,
                                0.7f);
        s.lighting.AddDirectionalLight({0.6f, 0.6f, 0.5f}, Vector3f(0.3f, 0.2f, -1).normalized());
        s.lighting.AddLEMLight({3, 3, 3}, {{-6, -6, 15}, {6, 6, 15}, {6, -6, 15}}, {{0, 0, -1}});
        s.Run();
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                results[pass].push_back(s.Out(x, y));
        const RayCounts counts = s.lighting.Counts();
        // At least 192000 rays in total, so the comparison covers real tracing work.
        EXPECT_GT(counts.occlusion + counts.intersection, 64u * 3000);
    }
    int lit = 0;
    for (size_t i = 0; i < results[0].size(); ++i) {
        // Grouped and single-ray results must match exactly, not just within a tolerance.
        ASSERT_EQ(results[0][i], results[1][i]) << "texel " << i;
        lit += results[0][i].sum() > 0;
    }
    EXPECT_GT(lit, 3000);
}

TEST(Lighting, ProgressReportsAndCancel) {
    // A 64 x 64 atlas has 4 tiles: fewer than ten, so every tile reports.
    for (bool cancel : {false, true}) {
        Rig s(64);
        s.Material();
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                s.Texel(x, y, {float(x), float(y), 0});
        // Atomic because the progress callback is called from the workers.
        std::atomic<int> reports{0};
        // The light map count is 3 and the current map is 1, which the message shows as "2 / 3".
        s.lighting.SetLightMapCount(3);
        s.lighting.SetCurrentLightMap(1);
        s.lighting.SetProgress([&](int percent, const wchar_t* message, bool first) {
            EXPECT_FALSE(first);
            EXPECT_LE(percent, 100);
            EXPECT_STREQ(message, L"Generating lightmaps... 2 / 3");
            ++reports;
            // Returning true from the callback asks the lighting to stop.
            return cancel;
        });
        s.Run();
        int lit = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                lit += s.Out(x, y).sum() > 0;
        if (cancel) {
            EXPECT_LT(lit, 64 * 64);  // a worker that saw the cancel lit nothing more
        } else {
            EXPECT_EQ(lit, 64 * 64);
            EXPECT_GE(reports.load(), 4);
        }
        EXPECT_FALSE(s.lighting.IsRunning());
    }
}

}  // namespace
}  // namespace lmgen
