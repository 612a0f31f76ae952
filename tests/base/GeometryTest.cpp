/*
 * Checks the camera-angle and quaternion helpers against hand-built quaternions and known
 * directions. From the cases, yaw 0 and pitch 0 face -x, yaw pi/2 faces -y, and pitch is elevation
 * towards +z. Directions go through yaw and pitch and back, vertical or zero vectors must give
 * defined values, and quaternions stay unit-length with the up vector never below the horizon.
 * Leveling removes roll but keeps the view direction. The small helpers are checked with exact
 * values, including clamping with swapped bounds.
 */
#include "base/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Hamilton product with components in Quat's x, y, z, w brace order. Rotating by `a * b` applies
// `b` first, then `a`.
Quat Multiply(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Needs a unit axis to give a unit quaternion. For example, pi/2 about z gives (0, 0, 0.7071,
// 0.7071).
Quat AxisAngle(const Vec3& axis, float angle) {
    const float s = std::sin(angle / 2);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)};
}

void ExpectNear(const Vec3& a, const Vec3& b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace

TEST(Geometry, DirectionToYawPitchKnownDirections) {
    struct Case {
        Vec3 direction;
        float yaw, pitch;
    };
    // Length does not matter, only direction: (-3, 0, -3) gives a pitch of -pi/4, just as (-1, 0,
    // -1) would.
    const Case cases[] = {
        {{-1, 0, 0}, 0, 0},
        {{0, -1, 0}, kPi / 2, 0},
        {{0, 1, 0}, -kPi / 2, 0},
        {{-1, 0, 1}, 0, kPi / 4},
        {{-3, 0, -3}, 0, -kPi / 4},
        {{1, 0, 0}, kPi, 0},
        // Vertical and degenerate directions: defined values, never NaN.
        {{0, 0, 1}, 0, kPi / 2},
        {{0, 0, -5}, 0, -kPi / 2},
        {{0, 0, 0}, 0, 0},
        {{1e-30f, -1e-30f, 1}, 0, kPi / 2},  // horizontal part too small to square
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction.x << ' ' << c.direction.y << ' ' << c.direction.z);
        // Seeded with NaN, so an output that is never written fails the comparison.
        float yaw = NAN, pitch = NAN;
        DirectionToYawPitch(c.direction, yaw, pitch);
        EXPECT_NEAR(yaw, c.yaw, 1e-6f);
        EXPECT_NEAR(pitch, c.pitch, 1e-6f);
    }
}

TEST(Geometry, VerticalDirectionsGiveFiniteOrientations) {
    for (const Vec3& d : {Vec3{0, 0, 1}, Vec3{0, 0, -1}}) {
        const Quat q = DirectionToQuaternion(d);
        for (float c : {q.x, q.y, q.z, q.w})
            EXPECT_TRUE(std::isfinite(c));
        ExpectNear(QuaternionToDirection(q), d, 1e-6f);
        const Quat level = LevelQuaternion(q);
        EXPECT_TRUE(std::isfinite(level.x) && std::isfinite(level.w));
    }
}

TEST(Geometry, YawPitchRoundTripsThroughDirectionAndQuaternion) {
    EXPECT_EQ(YawPitchToDirection(0, 0), (Vec3{-1, 0, 0}));
    // Yaw stays inside plus or minus 3.1 and pitch inside plus or minus 1.5. This avoids the wrap
    // at plus or minus pi and the poles, where yaw is undefined and a round trip could not match.
    for (float yaw = -3.1f; yaw <= 3.1f; yaw += 0.2f) {
        for (float pitch = -1.5f; pitch <= 1.5f; pitch += 0.1f) {
            SCOPED_TRACE(testing::Message() << yaw << ' ' << pitch);
            const Vec3 d = YawPitchToDirection(yaw, pitch);
            // Matches the closed form; at yaw 0, pitch 0 it gives (-1, 0, 0), as asserted above.
            ExpectNear(
                d, Vec3{-std::cos(pitch) * std::cos(yaw), -std::cos(pitch) * std::sin(yaw), std::sin(pitch)},
                2e-6f);

            float y2, p2;
            DirectionToYawPitch(d, y2, p2);
            EXPECT_NEAR(y2, yaw, 2e-3f);
            EXPECT_NEAR(p2, pitch, 2e-3f);

            const Quat q = YawPitchToQuaternion(yaw, pitch);
            EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
            ExpectNear(QuaternionToDirection(q), d, 1e-6f);
            const Vec3 up = QuaternionToUp(q);
            // The up vector must be perpendicular to the view and, with no roll, never point
            // downward.
            EXPECT_NEAR(Dot(up, d), 0.0f, 1e-6f);
            EXPECT_GE(up.z, 0.0f);  // no roll: the camera stays upright

            QuaternionToYawPitch(q, y2, p2);
            EXPECT_NEAR(y2, yaw, 2e-3f);
            EXPECT_NEAR(p2, pitch, 2e-3f);
        }
    }
}

TEST(Geometry, LevelQuaternionRemovesRollButKeepsDirection) {
    const Quat upright = YawPitchToQuaternion(0.7f, -0.4f);
    // Roll about the camera's own forward axis (-x before the camera is turned).
    const Quat rolled = Multiply(upright, AxisAngle(Vec3{-1, 0, 0}, 0.5f));
    ExpectNear(QuaternionToDirection(rolled), QuaternionToDirection(upright), 1e-6f);
    // Guards the test: if the roll had not moved the up vector, leveling would prove nothing.
    ASSERT_GT(Length(QuaternionToUp(rolled) - QuaternionToUp(upright)), 0.1f);

    const Quat level = LevelQuaternion(rolled);
    ExpectNear(QuaternionToDirection(level), QuaternionToDirection(upright), 1e-5f);
    ExpectNear(QuaternionToUp(level), QuaternionToUp(upright), 1e-5f);
    // The absolute dot product is compared with 1 because q and -q are the same rotation.
    EXPECT_NEAR(
        std::fabs(level.x * upright.x + level.y * upright.y + level.z * upright.z + level.w * upright.w),
        1.0f, 1e-5f);
}

TEST(Geometry, RotateVectorTurnsAboutTheAxis) {
    // A quarter turn about z takes x to y, and one about y takes z to x. The last line expects a
    // default-constructed Quat to leave the vector unchanged.
    ExpectNear(RotateVector(AxisAngle(Vec3{0, 0, 1}, kPi / 2), Vec3{1, 0, 0}), Vec3{0, 1, 0}, 1e-6f);
    ExpectNear(RotateVector(AxisAngle(Vec3{0, 1, 0}, kPi / 2), Vec3{0, 0, 1}), Vec3{1, 0, 0}, 1e-6f);
    EXPECT_EQ(RotateVector(Quat{}, Vec3{1, 2, 3}), (Vec3{1, 2, 3}));
}

TEST(Geometry, AngleBetween) {
    struct Case {
        Vec3 a, b;
        float angle;
    };
    const Case cases[] = {
        {{1, 0, 0}, {0, 5, 0}, kPi / 2},
        {{2, 0, 0}, {7, 0, 0}, 0},
        {{1, 0, 0}, {-1, 0, 0}, kPi},
        {{0.1f, 0.2f, 0.3f}, {0.3f, 0.6f, 0.9f}, 0},  // rounding pushes the cosine above 1
        {{0, 0, 0}, {1, 0, 0}, 0},                    // no direction: 0 rather than NaN
    };
    for (const auto& c : cases)
        EXPECT_NEAR(AngleBetween(c.a, c.b), c.angle, 1e-3f);
}

TEST(Geometry, SmallHelpers) {
    // 3.141592f is not the float nearest pi, so these exact comparisons tie both conversions to
    // that constant.
    EXPECT_EQ(DegreesToRadians(180.0f), 3.141592f);
    EXPECT_EQ(RadiansToDegrees(3.141592f), 180.0f);
    // The first two are right triangles with legs 2 and 3, the second lying in the plane x = 1, so
    // each area is 3. Collinear points give exactly 0.
    EXPECT_FLOAT_EQ(TriangleArea({0, 0, 0}, {2, 0, 0}, {0, 3, 0}), 3.0f);
    EXPECT_FLOAT_EQ(TriangleArea({1, 1, 1}, {1, 1, 3}, {1, 4, 1}), 3.0f);
    EXPECT_EQ(TriangleArea({0, 0, 0}, {1, 1, 1}, {2, 2, 2}), 0.0f);
    EXPECT_EQ(Vector3ToVector4({1, 2, 3}), (Vec4{1, 2, 3, 1}));
    // The w component is dropped without dividing: (2, 4, 6, 2) gives (2, 4, 6), not (1, 2, 3).
    EXPECT_EQ(Vector4ToVector3({2, 4, 6, 2}), (Vec3{2, 4, 6}));

    struct FloatCase {
        float x, lo, hi, result;
    };
    for (const auto& c :
         {FloatCase{5, 0, 1, 1}, FloatCase{-5, 0, 1, 0}, FloatCase{0.5f, 0, 1, 0.5f}, FloatCase{5, 10, 0, 0}})
        EXPECT_EQ(ClampFloat(c.x, c.lo, c.hi), c.result);
    struct IntCase {
        int x, lo, hi, result;
    };
    for (const auto& c :
         {IntCase{5, 0, 1, 1}, IntCase{-5, 0, 1, 0}, IntCase{3, 0, 10, 3}, IntCase{5, 10, 0, 0}})
        EXPECT_EQ(ClampInt(c.x, c.lo, c.hi), c.result);
}
