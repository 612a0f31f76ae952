// Sample points of light-emitting meshes: where they lie, how many, and what a bad triangle gives.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/LEMSampling.h"

namespace {

SFMT_T Seeded() {
    SFMT_T s;
    sfmt_init_gen_rand(&s, 1234);
    return s;
}

// Sample count over many independent draws, for expectations about averages.
double MeanCount(const std::vector<Vec3>& v, int runs) {
    SFMT_T s = Seeded();
    double total = 0;
    for (int i = 0; i < runs; ++i)
        total += SampleLEMTriangles(v, s).points.size();
    return total / runs;
}

}  // namespace

TEST(LEMSampling, RightTriangleSamplesLieJustAboveIt) {
    const std::vector<Vec3> tri{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    SFMT_T s = Seeded();
    const LEMSampleSet set = SampleLEMTriangles(tri, s);
    EXPECT_FLOAT_EQ(set.area, 2.0f);
    ASSERT_EQ(set.points.size(), set.normals.size());
    for (size_t i = 0; i < set.points.size(); ++i) {
        const Vec3& p = set.points[i];
        EXPECT_NEAR(p.z, 1e-4f, 1e-7f);
        EXPECT_GT(p.x, 0.0f);
        EXPECT_GT(p.y, 0.0f);
        EXPECT_LT(p.x + p.y, 2.0f);
        EXPECT_EQ(set.normals[i], (Vec3{0, 0, 1}));
    }
    EXPECT_NEAR(MeanCount(tri, 400), 2.0, 0.25);
}

TEST(LEMSampling, LargeLightsGetAboutSixtyFourSamples) {
    // Two triangles of 320 units each.
    const std::vector<Vec3> quad{{0, 0, 0}, {32, 0, 0}, {32, 20, 0}, {0, 0, 0}, {32, 20, 0}, {0, 20, 0}};
    SFMT_T s = Seeded();
    EXPECT_FLOAT_EQ(SampleLEMTriangles(quad, s).area, 640.0f);
    EXPECT_NEAR(MeanCount(quad, 100), 64.0, 4.0);
}

TEST(LEMSampling, DegenerateTrianglesGetNoSamplesAndNoNaN) {
    const std::vector<std::vector<Vec3>> lights{
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},    // a point
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},    // collinear
        {{0, 0, 0}, {NAN, 0, 0}, {0, 1, 0}},  // not a number
        {{0, 0, 0}, {INFINITY, 0, 0}, {0, 1, 0}},
    };
    for (const auto& l : lights) {
        SFMT_T s = Seeded();
        const LEMSampleSet set = SampleLEMTriangles(l, s);
        EXPECT_EQ(set.area, 0.0f);
        EXPECT_TRUE(set.points.empty());
    }
    // A degenerate triangle beside a good one neither adds area nor disturbs it.
    const std::vector<Vec3> mixed{{0, 0, 0}, {0, 0, 0}, {5, 5, 5}, {0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    SFMT_T s = Seeded();
    const LEMSampleSet set = SampleLEMTriangles(mixed, s);
    EXPECT_FLOAT_EQ(set.area, 2.0f);
    for (const Vec3& p : set.points)
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

TEST(LEMSampling, LongSliversKeepTheirExpectedCount) {
    // 1e6 units long and 1e-4 wide (area 50): bounding-square rejection would need 1e12 candidates.
    const std::vector<Vec3> sliver{{0, 0, 0}, {1e6f, 0, 0}, {0, 1e-4f, 0}};
    SFMT_T s = Seeded();
    const LEMSampleSet set = SampleLEMTriangles(sliver, s);
    EXPECT_NEAR(set.area, 50.0f, 0.01f);
    EXPECT_LE(set.points.size(), 51u);
    EXPECT_NEAR(MeanCount(sliver, 50), 50.0, 2.0);
    for (const Vec3& p : set.points) {
        EXPECT_GE(p.x, 0.0f);
        EXPECT_GE(p.y, 0.0f);
        EXPECT_LE(p.y, 1e-4f);
    }
}
