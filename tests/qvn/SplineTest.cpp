/*
 * Checks SimpleSpline, a Hermite spline over Vector3f points whose tangents are kept in step as
 * points are added or updated, and RotationalSpline, its quaternion counterpart interpolated by
 * squad. The tests read the public tangents and points vectors directly to check the derived
 * tangents. They then check that interpolation passes through the stored points, with both
 * segment-local and whole-spline parameters. The quaternion angle, log and exp helpers are checked
 * on their own, and a death test expects each out-of-range index to abort with a check-failed
 * message.
 */
#include "qvn/Spline.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qvn {
namespace {

using Eigen::Quaternionf;
using Eigen::Vector3f;

// Open path 0, 1, 2: the inner tangent is (2 - 0) / 2 = 1 and each end tangent is half its one
// segment, 0.5. When the first and last points coincide, every tangent here comes out zero.
TEST(SimpleSpline, TangentsOfOpenAndClosedPaths) {
    SimpleSpline open;
    for (float x : {0.0f, 1.0f, 2.0f})
        open.addPoint(Vector3f(x, 0, 0));
    ASSERT_EQ(open.tangents.size(), 3u);
    EXPECT_EQ(open.tangents[0], Vector3f(0.5f, 0, 0));
    EXPECT_EQ(open.tangents[1], Vector3f(1, 0, 0));
    EXPECT_EQ(open.tangents[2], Vector3f(0.5f, 0, 0));

    SimpleSpline closed;
    for (float x : {0.0f, 1.0f, 0.0f})
        closed.addPoint(Vector3f(x, 0, 0));
    for (const Vector3f& t : closed.tangents)
        EXPECT_EQ(t, Vector3f::Zero());

    // A single point gives no tangents, and interpolate returns that point for any parameter.
    SimpleSpline one;
    one.addPoint(Vector3f(1, 2, 3));
    EXPECT_TRUE(one.tangents.empty());
    EXPECT_EQ(one.interpolate(0.7f), Vector3f(1, 2, 3));
}

TEST(SimpleSpline, HermiteInterpolation) {
    SimpleSpline s;
    for (float x : {0.0f, 1.0f, 2.0f})
        s.addPoint(Vector3f(x, x * x, 0));
    EXPECT_EQ(s.interpolate(0, 0.0f), s.getPoint(0));
    EXPECT_EQ(s.interpolate(0, 1.0f), s.getPoint(1));
    EXPECT_EQ(s.interpolate(2, 0.3f), s.getPoint(2));  // the last point, for any t
    // (2t^3 - 3t^2 + 1) p0 + (-2t^3 + 3t^2) p1 + (t^3 - 2t^2 + t) m0 + (t^3 - t^2) m1 at t = 0.5,
    // with m0 = (0.5, 0.5) and m1 = (1, 2).
    EXPECT_TRUE(s.interpolate(0, 0.5f).isApprox(Vector3f(0.4375f, 0.3125f, 0), 1e-6f));
    // The whole-spline form maps t = 0.75 to segment 1 at 0.5.
    EXPECT_TRUE(s.interpolate(0.75f).isApprox(s.interpolate(1, 0.5f)));
    EXPECT_EQ(s.interpolate(1.0f), s.getPoint(2));

    // Moving the end point to (2, 0) recomputes its tangent as half of (2, 0) - (1, 1). With
    // auto-calculation off, a later update leaves the tangents as they were.
    s.updatePoint(2, Vector3f(2, 0, 0));
    EXPECT_EQ(s.tangents[2], Vector3f(0.5f, -0.5f, 0));
    s.setAutoCalculate(false);
    s.updatePoint(2, Vector3f(2, 8, 0));
    EXPECT_EQ(s.tangents[2], Vector3f(0.5f, -0.5f, 0));
    EXPECT_EQ(s.getNumPoints(), 3);
    s.clear();
    EXPECT_EQ(s.getNumPoints(), 0);
    EXPECT_TRUE(s.tangents.empty());
}

TEST(RotationalSpline, SquadPassesThroughItsPoints) {
    RotationalSpline r;
    const Quaternionf a(Eigen::AngleAxisf(0.0f, Vector3f::UnitY()));
    const Quaternionf b(Eigen::AngleAxisf(0.8f, Vector3f::UnitY()));
    const Quaternionf c(Eigen::AngleAxisf(1.2f, Vector3f::UnitX()));
    r.addPoint(a);
    r.addPoint(b);
    r.addPoint(c);
    ASSERT_EQ(r.tangents.size(), 3u);
    EXPECT_TRUE(r.interpolate(0, 0.0f).isApprox(a));
    EXPECT_TRUE(r.interpolate(0, 1.0f).isApprox(b));
    EXPECT_TRUE(r.interpolate(2, 0.5f).isApprox(c));
    const Quaternionf mid = r.interpolate(0, 0.5f);
    EXPECT_NEAR(mid.norm(), 1.0f, 1e-5f);

    // About one axis by 0, 0.5, 1: the tangents turn by -0.125 and 0.5, and squad at t = 0.5 lies
    // halfway between slerp (0.25) and the tangents' slerp (0.1875).
    RotationalSpline axis;
    for (float angle : {0.0f, 0.5f, 1.0f})
        axis.addPoint(Quaternionf(Eigen::AngleAxisf(angle, Vector3f::UnitZ())));
    EXPECT_LT(QuaternionAngle(axis.tangents[0], Quaternionf(Eigen::AngleAxisf(-0.125f, Vector3f::UnitZ()))),
              1e-4f);
    EXPECT_LT(QuaternionAngle(axis.tangents[1], axis.points[1]), 1e-4f);
    // Squad blends the two slerps by 2t(1 - t), which is 0.5 at t = 0.5: (0.25 + 0.1875) / 2 =
    // 0.21875.
    EXPECT_LT(QuaternionAngle(axis.interpolate(0, 0.5f),
                              Quaternionf(Eigen::AngleAxisf(0.21875f, Vector3f::UnitZ()))),
              1e-4f);
}

TEST(RotationalSpline, QuaternionHelpers) {
    const Quaternionf q(Eigen::AngleAxisf(0.6f, Vector3f(1, 2, 3).normalized()));
    // q and -q are the same rotation, so their angle is exactly zero.
    EXPECT_EQ(QuaternionAngle(q, Quaternionf(-q.coeffs())), 0.0f);
    EXPECT_NEAR(QuaternionAngle(Quaternionf::Identity(), q), 0.6f, 1e-5f);
    // The log of a unit quaternion has a zero scalar part and a vector part of half the rotation
    // angle, 0.6 / 2 = 0.3; exp of it gives q back.
    const Quaternionf log = QuaternionLog(q);
    EXPECT_EQ(log.w(), 0.0f);
    EXPECT_NEAR(log.vec().norm(), 0.3f, 1e-5f);
    EXPECT_TRUE(QuaternionExp(log).isApprox(q, 1e-5f));
    // Near the identity both keep the vector part.
    const Quaternionf tiny(1.0f, 1e-5f, 0, 0);
    EXPECT_EQ(QuaternionExp(tiny).vec(), tiny.vec());
}

// With one point no segment can start at index 1, and an empty RotationalSpline has no index 0 at
// all.
TEST(SplineDeathTest, IndicesOutOfRangeStopWithTheirTexts) {
    SimpleSpline s;
    s.addPoint(Vector3f::Zero());
    EXPECT_DEATH(s.getPoint(1), "check failed: .*Point index is out of bounds");
    EXPECT_DEATH(s.interpolate(1, 0.5f), "check failed: .*fromIndex out of bounds");
    EXPECT_DEATH(s.updatePoint(3, Vector3f::Zero()), "Point index is out of bounds");
    RotationalSpline r;
    EXPECT_DEATH(r.interpolate(0, 0.5f), "fromIndex out of bounds");
    EXPECT_DEATH(r.getPoint(0), "Point index is out of bounds");
    EXPECT_DEATH(r.updatePoint(0, Quaternionf::Identity()), "Point index is out of bounds");
}

}  // namespace
}  // namespace qvn
