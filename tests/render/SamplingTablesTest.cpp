// The direction tables of the shading.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/SamplingTables.h"

TEST(SamplingTables, ConeHemisphereAndGaussian) {
    SFMT_T s;
    std::vector<Vec3> cone, cone2, hemi, hemi2;
    std::vector<int> index, index2;
    BuildConeDirections(s, cone, index);
    ASSERT_EQ(cone.size(), 100000u);
    ASSERT_EQ(index.size(), 100000u);
    EXPECT_EQ(index[99999], 99999);
    for (const Vec3& d : cone) {
        ASSERT_GT(d.z, 0.9781476f);
        ASSERT_NEAR(Length(d), 1.0f, 1e-5f);
    }
    sfmt_init_gen_rand(&s, 1234);
    BuildHemisphereDirections(s, hemi);
    ASSERT_EQ(hemi.size(), 64u);
    for (const Vec3& d : hemi) {
        EXPECT_GT(d.z, 0.0f);
        EXPECT_NEAR(Length(d), 1.0f, 1e-5f);
    }
    // The same in a second build.
    BuildConeDirections(s, cone2, index2);
    sfmt_init_gen_rand(&s, 1234);
    BuildHemisphereDirections(s, hemi2);
    EXPECT_TRUE(cone == cone2);
    EXPECT_TRUE(hemi == hemi2);

    std::vector<float> g;
    BuildGaussianWeights(g);
    // 49 weights form a 7 x 7 grid: g[24] is the centre, and g[1] sits at offset (-3, -2), so its
    // exponent is -(9 + 4) / 4.5.
    ASSERT_EQ(g.size(), 49u);
    EXPECT_NEAR(g[24], 1.0 / (4.5 * M_PI), 1e-6);
    EXPECT_FLOAT_EQ(g[0], g[48]);
    EXPECT_NEAR(g[1], std::exp(-13.0 / 4.5) / (4.5 * M_PI), 1e-6);
}
