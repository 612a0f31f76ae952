// Pick and collision rays and the antialias setting tables.

#include <gtest/gtest.h>

#include <cmath>

#include "PassHarness.h"

TEST(Picks, PickAndCollisionDistances) {
    PassHarness s(16, 16);
    s.Floor(0, 10, s.Material({1, 1, 1}));
    s.Build();
    s.Look({1, 2, 5}, {0, 0, -1}, {0, 1, 0}, 0.5f);

    Vec3 p;
    // Seeded with values no hit reports, so the checks below show that PickPoint overwrote them.
    unsigned geom = 7;
    int prim = -5;
    const int centre[2] = {8, 8};
    ASSERT_TRUE(s.r.PickPoint(centre, p, geom, prim));
    EXPECT_NEAR(p.x, 1.0f, 1e-5f);
    EXPECT_NEAR(p.y, 2.0f, 1e-5f);
    EXPECT_NEAR(p.z, 0.0f, 1e-5f);
    EXPECT_EQ(geom, 0u);
    EXPECT_TRUE(prim == 0 || prim == 1);

    // Pixel (0, 0) shoots along the lower-left corner direction.
    const int corner[2] = {0, 0};
    ASSERT_TRUE(s.r.PickPoint(corner, p, geom, prim));
    const Vec3 d = s.Ray(0, 0);
    // The eye sits 5 above the floor plane z = 0, so the ray reaches it after 5 / -d.z direction
    // lengths. Its x and y then move by that factor times d.x and d.y.
    EXPECT_NEAR(p.x, 1.0f + 5.0f * d.x / -d.z, 1e-4f);
    EXPECT_NEAR(p.y, 2.0f + 5.0f * d.y / -d.z, 1e-4f);

    // Collision rays measure t in units of the direction's length.
    float t = 0;
    // The direction has length 2 and the plane lies 3 units below the origin, so t = 3 / 2 = 1.5
    // rather than the distance 3.
    ASSERT_TRUE(s.r.CastRay({0, 0, 3}, {0, 0, -2}, t, p, geom, prim));
    EXPECT_NEAR(t, 1.5f, 1e-6f);
    EXPECT_NEAR(p.z, 0.0f, 1e-6f);
    EXPECT_FALSE(s.r.CastRay({0, 0, 3}, {0, 0, 1}, t, p, geom, prim));
    // A miss leaves t at infinity and geom at unsigned(-1), the same no-hit marker that PickPoint
    // uses.
    EXPECT_EQ(t, INFINITY);
    EXPECT_EQ(geom, unsigned(-1));

    // Into the empty sky: false, and the point one unit in front of the eye.
    s.Look({1, 2, 5}, {0, 0, 1}, {0, 1, 0}, 0.5f);
    EXPECT_FALSE(s.r.PickPoint(centre, p, geom, prim));
    EXPECT_EQ(geom, unsigned(-1));
    EXPECT_NEAR(p.z, 6.0f, 1e-5f);
}

TEST(Picks, PixelStepIsScaledBaseStep) {
    PassHarness s(20, 10);
    s.Build();
    s.Look({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0.5f);
    Vec3 x, y;
    s.r.GetPixelStep(x, y, 3.0f);
    EXPECT_NEAR(x.y, 3.0f * s.Base().params.xStep.y, 1e-7f);
    EXPECT_NEAR(y.z, 3.0f * s.Base().params.yStep.z, 1e-7f);
    // With up along +z, the row step lies on z. Dividing out the factor 3 and multiplying by the
    // 10 rows gives the full image height at unit distance, which is 2 tan(fov / 2) for the fov of
    // 0.5.
    EXPECT_NEAR(y.z * 10.0f / 3.0f, 2.0f * std::tan(0.25f), 1e-5f);  // the image height spans the fov
}

TEST(AntialiasSettings, NamesIndexesAndFactors) {
    // Indexes 0, 1 and 2 give factors 2, 4 and 8. Any index outside that range, negative or too
    // large, falls back to factor 2.
    const std::pair<int, int> factors[] = {{0, 2}, {1, 4}, {2, 8}, {3, 2}, {-1, 2}, {7, 2}};
    for (auto [index, factor] : factors)
        EXPECT_EQ(AntialiasFactor(index), factor) << index;
    // Each of the four lookups treats out-of-range input as index 0. Index 9 is named "4x", the
    // unknown names "32x" and "" map to 0, and the factors 3 and 16 also map to 0.
    EXPECT_EQ(AntialiasName(0), L"4x");
    EXPECT_EQ(AntialiasName(1), L"16x");
    EXPECT_EQ(AntialiasName(2), L"64x");
    EXPECT_EQ(AntialiasName(9), L"4x");
    const std::pair<const wchar_t*, int> names[] = {
        {L"4x", 0}, {L"16x", 1}, {L"64x", 2}, {L"32x", 0}, {L"", 0}};
    for (auto [name, index] : names)
        EXPECT_EQ(AntialiasIndex(name), index);
    const std::pair<int, int> inverse[] = {{2, 0}, {4, 1}, {8, 2}, {3, 0}, {16, 0}};
    for (auto [factor, index] : inverse)
        EXPECT_EQ(AntialiasIndexForFactor(factor), index);
}
