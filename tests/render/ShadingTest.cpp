// Shading of scenes built in code, checked against the shading formulas evaluated in the test.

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
    s.r.ToneMap(false);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const Vec3 d = s.Ray(x, y);
            const float hx = 5.0f * d.x / -d.z, hy = 5.0f * d.y / -d.z;
            const Vec3 c = s.Pixel(x, y);
            const uint8_t* b = s.r.image + y * s.r.imageRowBytes + 3 * x;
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

TEST(Shading, OmniLightFallsOffAsOneOverDistance) {
    for (float height : {2.0f, 4.0f}) {
        PassHarness s(24, 24);
        s.Floor(0, 20, s.Material({1, 1, 1}));
        const Vec3 light{0.3f, -0.2f, height};
        s.r.AppendOmniLight({1, 1, 1}, light);
        s.r.AppendOmniLight({5, 5, 5}, {0, 0, -1});  // under the floor: lights nothing seen
        s.Build();
        s.Look({0, 0, 6}, {0, 0, -1}, {0, 1, 0}, 0.8f);
        s.Pass(PassFullShading);
        for (int y = 0; y < 24; y += 3)
            for (int x = 0; x < 24; x += 3) {
                const Vec3 p = s.ShadedPointOnPlane(x, y, 0.0f);
                const Vec3 v = p - light;
                const float direct = std::fabs(v.z) / Dot(v, v);
                const Vec3 a = FlatSky(1);
                ExpectColour(s.Pixel(x, y), {a.x + direct, a.y + direct, a.z + direct}, "omni", x, y);
            }
        // Straight below the eye, 0.1 above the floor: 1 / (height - 0.1) apart from the offset.
        const Vec3 centre = s.Pixel(12, 12);
        const Vec3 p = s.ShadedPointOnPlane(12, 12, 0.0f);
        EXPECT_NEAR(centre.x - FlatSky(1).x, (height - 0.1f) / Dot(p - light, p - light), 1e-4f);
    }
}

TEST(Shading, SpotConeEdges) {
    struct Case {
        float inner, outer;
    };
    for (const Case& c : {Case{0.3f, 0.5f}, Case{0.4f, 0.4f}}) {
        PassHarness s(32, 32);
        s.Floor(0, 20, s.Material({1, 1, 1}));
        const Vec3 light{0, 0, 3};
        s.r.AppendSpotLight({2, 2, 2}, light, {0, 0, -1}, c.inner, c.outer);
        s.Build();
        s.Look({0, 0, 6}, {0, 0, -1}, {0, 1, 0}, 0.9f);
        s.Pass(PassFullShading);
        int lit = 0, dark = 0, soft = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const Vec3 p = s.ShadedPointOnPlane(x, y, 0.0f);
                const Vec3 v = p - light;
                const float dist = Length(v);
                const float cosAxis = -v.z / dist;
                const float cosInner = std::cos(c.inner), cosOuter = std::cos(c.outer);
                float spot = 0.0f;
                if (cosAxis >= cosOuter) {
                    spot = 1.0f;
                    if (cosAxis < cosInner && cosInner - cosOuter > 0.01f) {
                        const float t = (cosAxis - cosOuter) / (cosInner - cosOuter);
                        spot = t * t * (3 - 2 * t);
                    }
                }
                // Stay clear of the exact cone boundary, where float rounding may decide either way.
                if (std::fabs(cosAxis - cosOuter) < 1e-4f || std::fabs(cosAxis - cosInner) < 1e-4f)
                    continue;
                (spot == 0.0f ? dark : spot == 1.0f ? lit : soft)++;
                const float direct = 2.0f * -v.z / (dist * dist) * spot;
                const Vec3 a = FlatSky(1);
                ExpectColour(s.Pixel(x, y), {a.x + direct, a.y + direct, a.z + direct}, "spot", x, y);
            }
        EXPECT_GT(lit, 0);
        EXPECT_GT(dark, 0);
        if (c.inner == c.outer)
            EXPECT_EQ(soft, 0);
        else
            EXPECT_GT(soft, 0);
    }
}

TEST(Shading, ShadowBehindOpaqueAndThroughHalfTransparentSheets) {
    struct Case {
        std::vector<float> sheetOpacities;
        float transmission;
    };
    const Case cases[] = {
        {{}, 1.0f}, {{1.0f}, 0.0f}, {{0.5f}, 0.5f}, {{0.5f, 0.5f}, 0.25f}, {{0.995f}, 0.0f}};
    for (const Case& c : cases) {
        PassHarness s(8, 8);
        s.Floor(0, 10, s.Material({1, 1, 1}));
        float z = 2.0f;
        for (float opacity : c.sheetOpacities) {
            // One triangle: a shadow ray along the shared edge of two would pass the sheet twice.
            s.Triangle({-1, -1, z}, {3, -1, z}, {-1, 3, z}, s.Material({1, 1, 1}, 1.0f, 0.0f, 0, opacity));
            z += 0.5f;
        }
        const Vec3 light{0, 0, 4};
        s.r.AppendOmniLight({1, 1, 1}, light);
        s.Build();
        // The eye sits below the sheets: it sees only the floor, whose centre lies in their shadow.
        s.Look({0, 0, 1}, {0, 0, -1}, {0, 1, 0}, 0.5f);
        s.Pass(PassFullShading);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const Vec3 p = s.ShadedPointOnPlane(x, y, 0.0f);
                const Vec3 v = p - light;
                const float direct = c.transmission * std::fabs(v.z) / Dot(v, v);
                const Vec3 a = FlatSky(1);
                ExpectColour(s.Pixel(x, y), {a.x + direct, a.y + direct, a.z + direct}, "shadow", x, y);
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
    s.r.AppendLEMLight({3, 2, 1}, 2, tri);
    s.r.useLEM = true;
    s.Build();
    const LEMLight& lem = s.r.scene.lemLights[0];
    EXPECT_FLOAT_EQ(lem.power[0], 12.0f);
    ASSERT_FALSE(lem.samplePoints.empty());
    s.Look({0, 0, 1.5f}, {0, 0, -1}, {0, 1, 0}, 0.3f);
    s.Pass(PassFullShading);

    const Vec3 p = s.ShadedPointOnPlane(4, 4, 0.0f);
    const int n = int(std::min<size_t>(lem.samplePoints.size() / 3, 64));
    float sum = 0.0f;
    for (int j = 0; j < n; ++j) {
        const Vec3 q{lem.samplePoints[3 * j], lem.samplePoints[3 * j + 1], lem.samplePoints[3 * j + 2]};
        const Vec3 sn{lem.sampleNormals[3 * j], lem.sampleNormals[3 * j + 1], lem.sampleNormals[3 * j + 2]};
        const Vec3 v = p - q;
        const float inv = 1.0f / Dot(v, v);
        sum += inv * inv * std::fabs(v.z) * Dot(sn, v) / float(n);
    }
    const Vec3 a = FlatSky(1);
    ExpectColour(s.Pixel(4, 4), {a.x + 12 * sum, a.y + 8 * sum, a.z + 4 * sum}, "lem", 4, 4);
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
        s.r.AppendOmniLight({1, 1, 1}, {0, 0, 3});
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
        EXPECT_EQ(s.r.GetRenderBlockCallCount(), c.calls) << c.reflection << " " << c.glossiness;
    }
}

TEST(Shading, PassTwoLightsOnlyByTheSun) {
    PassHarness s(8, 8);
    s.Floor(0, 10, s.Material({0.5f, 0.5f, 0.5f}));
    Light& sun = s.r.scene.lights[0];
    sun.type = LightTypeDirectional;
    sun.colour[0] = sun.colour[1] = sun.colour[2] = 2.0f;
    sun.direction[0] = 0.6f, sun.direction[1] = 0.0f, sun.direction[2] = -0.8f;
    s.r.AppendOmniLight({9, 9, 9}, {0, 0, 1});
    s.r.lightFactors.sun = 0.5f;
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
    const Vec3 light{0.5f, 0.2f, 3};
    s.r.AppendOmniLight({1, 1, 1}, light);
    s.Build();
    s.Look({-0.5f, -0.2f, 3}, {0, 0, -1}, {0, 1, 0}, 0.9f);
    s.Pass(PassFullShading);
    float peak = 0.0f;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const Vec3 p = s.ShadedPointOnPlane(x, y, 0.0f);
            const Vec3 v = p - light;
            const float dist = Length(v);
            const Vec3 r = Vec3{v.x, v.y, -v.z} * (1.0f / dist);
            const float c = Dot(r, s.Ray(x, y));
            const float highlight = c < 0 ? float(std::pow(double(-c), 10.0)) * dist / (dist * dist) : 0.0f;
            peak = std::max(peak, highlight);
            ExpectColour(s.Pixel(x, y), {highlight, highlight, highlight}, "specular", x, y);
        }
    EXPECT_GT(peak, 0.2f);
}
