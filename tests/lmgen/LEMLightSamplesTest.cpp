// The generator's light-emitting meshes: sample points drawn by the renderer's sampler.

#include <gtest/gtest.h>

#include "base/LEMSampling.h"
#include "lmgen/Lighting.h"

namespace lmgen {
namespace {

TEST(LEMLightSamples, ALongSliverKeepsAboutOneSamplePerUnitOfArea) {
    // 1e6 units long and 1e-4 wide, area 50: its bounding square would take 1e12 candidates, more
    // than any 32-bit count holds.
    Lighting lighting;
    lighting.AddLEMLight({1, 2, 3}, {{0, 0, 0}, {1e6f, 0, 0}, {0, 1e-4f, 0}}, {{0, 0, 1}});
    lighting.BuildGeometry();
    const LEMLight& light = lighting.Scene().lemLights[0];
    EXPECT_NEAR(light.power.x(), 50.0f, 0.01f);
    EXPECT_NEAR(light.power.z(), 150.0f, 0.03f);
    EXPECT_NEAR(double(light.samplePoints.size()), 50.0, 1.0);
    ASSERT_EQ(light.samplePoints.size(), light.sampleNormals.size());
    for (size_t i = 0; i < light.samplePoints.size(); ++i) {
        const Vector3f& p = light.samplePoints[i];
        EXPECT_GE(p.x(), 0.0f);
        EXPECT_LE(p.x(), 1e6f);
        EXPECT_GE(p.y(), 0.0f);
        EXPECT_LE(p.y(), 1e-4f * (1.0f - p.x() / 1e6f) + 1e-6f);  // under the long edge
        EXPECT_NEAR(p.z(), 1e-4f, 1e-7f);
        EXPECT_EQ(light.sampleNormals[i], Vector3f(0, 0, 1));
    }
}

TEST(LEMLightSamples, TheLightMapsLightWithTheRenderersPoints) {
    // Two lights drawn from one generator seeded once: the second continues the first's draws.
    const std::vector<Vec3> first{{0, 0, 5}, {4, 0, 5}, {0, 3, 5}};
    const std::vector<Vec3> second{{0, 0, 0}, {0, 8, 0}, {0, 0, 8}};
    SFMT_T s;
    sfmt_init_gen_rand(&s, 1234);
    const LEMSampleSet a = SampleLEMTriangles(first, s);
    const LEMSampleSet b = SampleLEMTriangles(second, s);

    Lighting lighting;
    for (const auto* light : {&first, &second}) {
        std::vector<Vector3f> corners;
        for (const Vec3& p : *light)
            corners.emplace_back(p.x, p.y, p.z);
        lighting.AddLEMLight({1, 1, 1}, corners, {Vector3f::Zero()});
    }
    lighting.BuildGeometry();
    const auto& lights = lighting.Scene().lemLights;
    for (size_t l = 0; l < 2; ++l) {
        const LEMSampleSet& expected = l == 0 ? a : b;
        ASSERT_FALSE(expected.points.empty());
        ASSERT_EQ(lights[l].samplePoints.size(), expected.points.size());
        for (size_t i = 0; i < expected.points.size(); ++i) {
            const Vec3& p = expected.points[i];
            EXPECT_EQ(lights[l].samplePoints[i], Vector3f(p.x, p.y, p.z));
        }
    }
}

}  // namespace
}  // namespace lmgen
