// Key frames of key-frame animations and tours: times from speed and turning rate, positions along
// the Hermite spline, yaw taken the short way, no NaN for vertical views.
#include "base/Geometry.h"
#include "presets/CameraKeyAnimationPreset.h"
#include "presets/RecordConversions.h"
#include "presets/TourAnimationPreset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace presets {
namespace {

ViewPreset View(const Eigen::Vector3f& position, float yaw, float pitch = 0, int mark = 0) {
    ViewPreset v(L"v", position, ToEigen(YawPitchToQuaternion(yaw, pitch)), false, mark, 0.9f, 0, 70,
                 2451545.0 + mark, 10.0 + mark, 20.0 + mark, 1.5f);
    return v;
}

std::vector<double> Times(const std::vector<CameraKeyFrame>& keyFrames) {
    std::vector<double> t;
    for (const CameraKeyFrame& k : keyFrames)
        t.push_back(k.time);
    return t;
}

void ExpectTimes(const std::vector<double>& expected, const std::vector<CameraKeyFrame>& keyFrames,
                 double eps) {
    ASSERT_EQ(expected.size(), keyFrames.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(expected[i], keyFrames[i].time, eps) << i;
}

TEST(KeyFrameBuilder, TwoViewsTravelAtSpeedOrTurnRate) {
    // 10 units at 200 per second: 0.05 s between the pauses.
    const auto moving = BuildKeyAnimationKeyFrames({View({0, 0, 0}, 0, 0, 3), View({10, 0, 0}, 0, 0, 4)}, 200,
                                                   99, 98, 97, 96, 1, 1);
    ExpectTimes({0, 1, 1.05, 2.05}, moving, 1e-6);
    EXPECT_EQ(Eigen::Vector3f(0, 0, 0), moving[1].position);
    EXPECT_EQ(Eigen::Vector3f(10, 0, 0), moving[2].position);
    for (const CameraKeyFrame& k : moving) {
        // Between two views every key frame carries the first view's date, place and mark.
        EXPECT_EQ(2451548.0, k.julianDay);
        EXPECT_EQ(13.0, k.latitude);
        EXPECT_EQ(3, k.mark);
        EXPECT_EQ(0.9f, k.fieldOfView);
    }
    // A quarter turn on the spot at an eighth of a turn per second: 2 s.
    const auto turning = BuildKeyAnimationKeyFrames({View({5, 5, 5}, 0), View({5, 5, 5}, 1.5707963f)}, 200, 0,
                                                    0, 0, 0, 0.5f, 2);
    ExpectTimes({0, 0.5, 2.5, 4.5}, turning, 1e-4);
}

TEST(KeyFrameBuilder, ThreeViewsFollowTheHermiteSplineAtSpeed) {
    // Tangents of (0,0,0), (100,0,0), (200,0,0) are 50, 100, 50 along x; on the first segment
    // x(u) = 100 (3u^2 - 2u^3) + 50 (u^3 - 2u^2 + u) + 100 (u^3 - u^2) = -50u^3 + 100u^2 + 50u,
    // which rises monotonically, so at speed 100 each segment takes its length / 100 = 1 s.
    const auto k = BuildKeyAnimationKeyFrames(
        {View({0, 0, 0}, 0), View({100, 0, 0}, 0), View({200, 0, 0}, 0)}, 100, 2451600.5, 45, 7, 3, 1, 0.5f);
    ASSERT_EQ(2u + 20u + 1u, k.size());
    EXPECT_EQ(0.0, k[0].time);
    EXPECT_EQ(1.0, k[1].time);
    const auto x = [](double u) { return -50 * u * u * u + 100 * u * u + 50 * u; };
    for (int i = 1; i <= 10; ++i) {
        const double u = i * 0.1;
        EXPECT_NEAR(x(u), k[1 + i].position.x(), 1e-3) << i;
        EXPECT_NEAR(1.0 + x(u) / 100, k[1 + i].time, 1e-5) << i;
    }
    EXPECT_NEAR(2.0, k[11].time, 1e-5);
    EXPECT_NEAR(3.0, k[21].time, 1e-5);
    EXPECT_NEAR(3.5, k[22].time, 1e-5);
    EXPECT_EQ(k[21].position, k[22].position);
    for (const CameraKeyFrame& f : k) {
        EXPECT_EQ(2451600.5, f.julianDay);  // the animation's own date beyond two views
        EXPECT_EQ(45.0, f.latitude);
        EXPECT_EQ(0, f.mark);
    }
}

TEST(KeyFrameBuilder, YawTurnsTheShortWayAndCarriesOn) {
    // Yaw 3.0 to -3.0 is 0.283 rad through yaw pi (looking along +x), not 6 rad through yaw 0. The
    // positions barely move, so every tenth of the segment takes a tenth of the turning time.
    const auto k = BuildKeyAnimationKeyFrames(
        {View({0, 0, 0}, 3.0f), View({0.001f, 0, 0}, -3.0f), View({0.002f, 0, 0}, -3.0f)}, 1000, 0, 0, 0, 0,
        0, 0);
    ASSERT_EQ(23u, k.size());
    const double turn = 6.283184 - 6.0;
    EXPECT_NEAR(turn / 0.785398, k[11].time, 1e-4);
    for (const CameraKeyFrame& f : k)
        EXPECT_GT(QuaternionToDirection(ToQuat(f.orientation)).x, 0.95f);
    // The second segment starts from the adjusted yaw (3.283) and does not turn back.
    EXPECT_NEAR(k[11].time, k[21].time, 1e-5);
}

TEST(KeyFrameBuilder, VerticalViewsGiveNoNaN) {
    const float down = -1.5707964f, up = 1.5707964f;
    const auto k = BuildKeyAnimationKeyFrames(
        {View({0, 0, 0}, 0), View({0, 0, -50}, 0.7f, down), View({40, 0, 0}, 0, up), View({80, 10, 0}, 1)},
        100, 0, 0, 0, 0, 1, 1);
    ASSERT_EQ(2u + 30u + 1u, k.size());
    double previous = 0;
    for (const CameraKeyFrame& f : k) {
        EXPECT_TRUE(std::isfinite(f.time));
        EXPECT_GE(f.time, previous);
        previous = f.time;
        EXPECT_TRUE(f.position.allFinite());
        EXPECT_TRUE(f.orientation.coeffs().allFinite());
    }
}

TEST(KeyFrameBuilder, TourHoldsThenTravels) {
    const std::vector<ViewPreset> views{View({0, 0, 0}, 0, 0, 1), View({9, 0, 0}, 1, 0, 2),
                                        View({9, 9, 0}, 2, 0, 3)};
    const auto k = BuildTourKeyFrames(views, 1, 1, 2, 2);
    ExpectTimes({0, 1, 3, 5, 7, 8}, k, 0);
    for (size_t i = 0; i < k.size(); ++i) {
        const ViewPreset& v = views[i / 2];
        EXPECT_EQ(v.position, k[i].position);
        EXPECT_EQ(v.julianDay, k[i].julianDay);
        EXPECT_EQ(v.mark, k[i].mark);
    }
    // Other holds: first 0.5, middle 3, last 4, travel 1.
    ExpectTimes({0, 0.5, 1.5, 4.5, 5.5, 9.5}, BuildTourKeyFrames(views, 0.5f, 4, 1, 3), 0);

    const TourAnimationPreset tour(views, L"Tour", false, -1, 0, 0, 0, 0, 1, 1, 2, 2);
    EXPECT_EQ(PresetKind::Tour, tour.kind);
    EXPECT_EQ(3u, tour.viewPresets.size());
    EXPECT_EQ(Times(k), Times(tour.keyFrames));
}

TEST(KeyFrameBuilder, NoViewsGiveNoKeyFrames) {
    EXPECT_TRUE(BuildKeyAnimationKeyFrames({}, 200, 0, 0, 0, 0, 1, 1).empty());
    EXPECT_TRUE(BuildTourKeyFrames({}, 1, 1, 2, 2).empty());
}

}  // namespace
}  // namespace presets
