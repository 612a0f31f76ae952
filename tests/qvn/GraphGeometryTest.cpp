/*
 * Checks the geometry helpers against values worked out by hand: angle conversions, angles between
 * vectors, round trips between yaw/pitch, directions and quaternions, projection and view
 * matrices, mirroring, triangle area and easing. Most checks allow a tolerance because the
 * conversions go through trigonometry. Where a result comes from standard trigonometry rather than
 * the library's own pi, kTrueHalfPi is the reference.
 */
#include "qvn/GraphGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qvn {
namespace {

// The real half pi to float precision, used wherever the expected angle comes from acos or atan
// rather than from the library's 3.141597f.
constexpr float kTrueHalfPi = 1.57079632679f;

TEST(Geometry, AnglesUseTheLibrarysOwnPi) {
    // An exact comparison: DegToRad(180) must return the library's constant bit for bit, and that
    // value differs from M_PI as a float.
    EXPECT_EQ(DegToRad(180), 3.141597f);
    EXPECT_NE(DegToRad(180), static_cast<float>(M_PI));
    EXPECT_FLOAT_EQ(RadToDeg(3.141597f), 180.0f);
    EXPECT_FLOAT_EQ(DegToRad(90), 3.141597f / 2);
}

TEST(Geometry, AngleBetweenClampsRounding) {
    // Parallel vectors of different lengths must give exactly 0 and opposite ones pi, even where
    // rounding would push the cosine past ±1.
    EXPECT_EQ(AngleBetween(Vector3(1, 0, 0), Vector3(2, 0, 0)), 0.0f);
    EXPECT_FLOAT_EQ(AngleBetween(Vector3(1, 1, 1), Vector3(-3, -3, -3)), static_cast<float>(M_PI));
    EXPECT_FLOAT_EQ(AngleBetween(Vector3(1, 0, 0), Vector3(0, 5, 0)), kTrueHalfPi);
}

// Forward is -z at yaw 0. +x gives yaw -pi/2, so positive yaw turns toward -x. (0, 1, -1) rises 45
// degrees, giving pitch pi/4.
TEST(Geometry, YawAndPitchOfDirections) {
    struct Case {
        Vector3 d;
        float yaw, pitch;
    };
    const Case cases[] = {
        {{0, 0, -1}, 0, 0},
        {{1, 0, 0}, -kTrueHalfPi, 0},
        {{-1, 0, 0}, kTrueHalfPi, 0},
        {{0, 1, -1}, 0, kTrueHalfPi / 2},
        {{0, -1, -1}, 0, -kTrueHalfPi / 2},
    };
    for (const Case& c : cases) {
        float yaw, pitch;
        DirectionToYawPitch(c.d, yaw, pitch);
        EXPECT_NEAR(yaw, c.yaw, 1e-6f);
        EXPECT_NEAR(pitch, c.pitch, 1e-6f);
        // Back to a direction and to a quaternion: the same way.
        EXPECT_TRUE(YawPitchToDirection(yaw, pitch).isApprox(c.d.normalized(), 1e-5f));
        EXPECT_TRUE(QuaternionToDirection(DirectionToQuaternion(c.d)).isApprox(c.d.normalized(), 1e-5f));
    }
}

TEST(Geometry, YawPitchQuaternionIsYawAboutUpAfterPitchAboutRight) {
    // The y-up rule, written as two turns: yaw about (0, 1, 0) after pitch about (1, 0, 0).
    for (float yaw : {-2.5f, -0.7f, 0.0f, 0.4f, 1.9f, 3.0f})
        for (float pitch : {-1.2f, -0.3f, 0.0f, 0.5f, 1.4f}) {
            // Eigen applies the right-hand factor first, so the pitch about x happens before the
            // yaw about y.
            const Quaternion expected = Quaternion(Eigen::AngleAxisf(yaw, Vector3::UnitY())) *
                                        Quaternion(Eigen::AngleAxisf(pitch, Vector3::UnitX()));
            const Quaternion q = YawPitchToQuaternion(yaw, pitch);
            SCOPED_TRACE(testing::Message() << "yaw " << yaw << " pitch " << pitch);
            EXPECT_TRUE(q.coeffs().isApprox(expected.coeffs(), 1e-6f));
            // In the camera frame, forward is -z and up is +y; both must match the expected
            // rotation of those axes.
            EXPECT_TRUE(QuaternionToDirection(q).isApprox(expected * Vector3(0, 0, -1), 1e-5f));
            EXPECT_TRUE(QuaternionToUp(q).isApprox(expected * Vector3(0, 1, 0), 1e-5f));
            // Back through the angles between vectors, whose arc cosines lose digits near 0.
            float y2, p2;
            QuaternionToYawPitch(q, y2, p2);
            EXPECT_NEAR(y2, yaw, 1e-3f);
            EXPECT_NEAR(p2, pitch, 1e-3f);
        }
}

TEST(Geometry, LevelQuaternionRemovesRoll) {
    // The roll of 0.5 rad about z is applied first, in the camera's own frame, on top of a yawed
    // and pitched orientation.
    const Quaternion rolled =
        YawPitchToQuaternion(0.7f, 0.3f) * Quaternion(Eigen::AngleAxisf(0.5f, Vector3::UnitZ()));
    const Quaternion level = LevelQuaternion(rolled);
    EXPECT_TRUE(QuaternionToDirection(level).isApprox(QuaternionToDirection(rolled), 1e-5f));
    // No roll: the right vector stays horizontal.
    EXPECT_NEAR((level * Vector3::UnitX()).y(), 0.0f, 1e-6f);
    EXPECT_TRUE(QuaternionToUp(Quaternion::Identity()).isApprox(Vector3::UnitY()));
}

// Frustum(l=-1, r=3, b=-2, t=2, n=1, f=10): 2n/(r-l) = 0.5, (r+l)/(r-l) = 0.5, 2n/(t-b) = 0.5,
// -(f+n)/(f-n) = -11/9, -2fn/(f-n) = -20/9, and -1 in the w row.
TEST(Geometry, ProjectionAndViewMatrices) {
    const Matrix4 f = Frustum(-1, 3, -2, 2, 1, 10);
    EXPECT_FLOAT_EQ(f(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(f(0, 2), 0.5f);
    EXPECT_FLOAT_EQ(f(1, 1), 0.5f);
    EXPECT_FLOAT_EQ(f(2, 2), -11.0f / 9.0f);
    EXPECT_FLOAT_EQ(f(2, 3), -20.0f / 9.0f);
    EXPECT_FLOAT_EQ(f(3, 2), -1.0f);
    EXPECT_FLOAT_EQ(f(3, 3), 0.0f);
    // A point on the near plane at the frustum's top right maps to (1, 1, -1).
    const Matrix4 p = Perspective(2.0f, 0.5f, 1, 100);
    const float t = std::tan(0.5f);
    const Vector4 clip = p * Vector4(2 * t, t, -1, 1);
    EXPECT_TRUE((clip / clip.w()).head<3>().isApprox(Vector3(1, 1, -1), 1e-5f));

    const Quaternion q = YawPitchToQuaternion(0.4f, -0.2f);
    const Matrix4 view = ViewMatrix(Vector3(1, 2, 3), q);
    // The view matrix moves the eye to the origin and maps a point one unit ahead to (0, 0, -1).
    EXPECT_TRUE((view * Vector4(1, 2, 3, 1)).isApprox(Vector4(0, 0, 0, 1), 1e-6f));
    const Vector3 ahead = Vector3(1, 2, 3) + QuaternionToDirection(q);
    EXPECT_TRUE((view * Vector3ToVector4(ahead)).isApprox(Vector4(0, 0, -1, 1), 1e-5f));
    // Vector4ToVector3 drops w without dividing by it.
    EXPECT_EQ(Vector4ToVector3(Vector4(1, 2, 3, 4)), Vector3(1, 2, 3));
}

TEST(Geometry, MirroringAndArea) {
    Matrix4 m = Matrix4::Identity();
    EXPECT_FALSE(IsMirrored(m));
    m(0, 0) = -1;
    // Negating a single axis flips handedness.
    EXPECT_TRUE(IsMirrored(m));
    m(3, 3) = -5;  // only the 3x3 part counts
    EXPECT_TRUE(IsMirrored(m));
    const Vector3 tri[] = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}};
    // A right triangle with legs 2 and 3: 2 * 3 / 2 = 3.
    EXPECT_FLOAT_EQ(TriangleArea(tri), 3.0f);
}

TEST(Geometry, Interpolation) {
    // The fraction comes first: 4 + 0.25 * (8 - 4) = 5.
    EXPECT_FLOAT_EQ(Lerp(0.25f, 4.0f, 8.0f), 5.0f);
    for (float from : {0.0f, -3.0f}) {
        const float to = 10;
        EXPECT_FLOAT_EQ(EaseInOut(0.0f, from, to), from);
        EXPECT_FLOAT_EQ(EaseInOut(0.5f, from, to), (from + to) / 2);
        EXPECT_FLOAT_EQ(EaseInOut(1.0f, from, to), to);
    }
    // Slow at the ends: a quarter of the time covers an eighth of the way.
    EXPECT_FLOAT_EQ(EaseInOut(0.25f, 0.0f, 8.0f), 1.0f);
}

}  // namespace
}  // namespace qvn
