/*
 * Converts between camera view directions, yaw and pitch angles, and quaternions. Directions
 * become angles through AngleBetween measured against the horizontal part; angles become a
 * quaternion in closed form; RotateVector turns a quaternion back into a direction.
 * LevelQuaternion and DirectionToQuaternion pass through yaw and pitch, which have no roll term,
 * so roll drops out.
 */
#include "base/Geometry.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float kHalfPi = 1.57079632679489661923f;
constexpr float kPi = 3.141592f;  // the value the degree conversions have always used
}  // namespace

float AngleBetween(const Vec3& a, const Vec3& b) {
    const float la = Length(a);
    const float lb = Length(b);
    // The negated comparisons also catch NaN lengths, which fall to 0.
    if (!(la > 0.0f) || !(lb > 0.0f))
        return 0.0f;
    const float c = Dot(a * (1.0f / la), b * (1.0f / lb));
    return std::acos(std::clamp(c, -1.0f, 1.0f));
}

void DirectionToYawPitch(const Vec3& d, float& yaw, float& pitch) {
    const Vec3 h{d.x, d.y, 0.0f};
    // A NaN direction also lands here and gets yaw 0, pitch 0.
    if (!(Length(h) > 0.0f)) {
        // Straight up or down: no horizontal part to take a yaw from.
        yaw = 0.0f;
        pitch = d.z > 0.0f ? kHalfPi : d.z < 0.0f ? -kHalfPi : 0.0f;
        return;
    }
    // Example: d = (0, -1, 0) gives an angle of pi/2 from -x, and yaw stays +pi/2 since d.y is not
    // positive.
    yaw = AngleBetween(h, Vec3{-1.0f, 0.0f, 0.0f});
    if (d.y > 0.0f)
        yaw = -yaw;
    // This angle is always in [0, pi/2]; the sign comes only from d.z.
    pitch = AngleBetween(h, d);
    if (d.z < 0.0f)
        pitch = -pitch;
}

Quat YawPitchToQuaternion(float yaw, float pitch) {
    const float s1 = std::sin(yaw * 0.5f), c1 = std::cos(yaw * 0.5f);
    const float s2 = std::sin(pitch * 0.5f), c2 = std::cos(pitch * 0.5f);
    return Quat{-s1 * s2, c1 * s2, s1 * c2, c1 * c2};
}

Vec3 YawPitchToDirection(float yaw, float pitch) {
    return RotateVector(YawPitchToQuaternion(yaw, pitch), Vec3{-1.0f, 0.0f, 0.0f});
}

Vec3 RotateVector(const Quat& q, const Vec3& v) {
    const Vec3 u{q.x, q.y, q.z};
    const Vec3 t = 2.0f * Cross(u, v);
    return v + q.w * t + Cross(u, t);
}

Vec3 QuaternionToDirection(const Quat& q) {
    return RotateVector(q, Vec3{-1.0f, 0.0f, 0.0f});
}

Vec3 QuaternionToUp(const Quat& q) {
    return RotateVector(q, Vec3{0.0f, 0.0f, 1.0f});
}

void QuaternionToYawPitch(const Quat& q, float& yaw, float& pitch) {
    DirectionToYawPitch(QuaternionToDirection(q), yaw, pitch);
}

Quat DirectionToQuaternion(const Vec3& direction) {
    float yaw, pitch;
    DirectionToYawPitch(direction, yaw, pitch);
    return YawPitchToQuaternion(yaw, pitch);
}

Quat LevelQuaternion(const Quat& q) {
    float yaw, pitch;
    QuaternionToYawPitch(q, yaw, pitch);
    return YawPitchToQuaternion(yaw, pitch);
}

float DegreesToRadians(float degrees) {
    return degrees / 180.0f * kPi;
}

float RadiansToDegrees(float radians) {
    return radians / kPi * 180.0f;
}

float TriangleArea(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    return 0.5f * Length(Cross(p1 - p0, p2 - p0));
}

Vec4 Vector3ToVector4(const Vec3& v) {
    return Vec4{v.x, v.y, v.z, 1.0f};
}

Vec3 Vector4ToVector3(const Vec4& v) {
    return Vec3{v.x, v.y, v.z};
}

float ClampFloat(float x, float lo, float hi) {
    // A NaN x fails both tests and std::max(lo, NaN) returns lo.
    return x > hi ? hi : std::max(lo, x);
}

int ClampInt(int x, int lo, int hi) {
    return x > hi ? hi : x < lo ? lo : x;
}
