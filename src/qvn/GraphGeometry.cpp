#include "qvn/GraphGeometry.h"

#include "base/Geometry.h"

#include <algorithm>
#include <cmath>

namespace qvn {

float DegToRad(float degrees) {
    return degrees / 180.0f * kPi;
}
float RadToDeg(float radians) {
    return radians / kPi * 180.0f;
}

Matrix4 Frustum(float l, float r, float b, float t, float n, float f) {
    Matrix4 m;
    m << 2 * n / (r - l), 0, (r + l) / (r - l), 0,       //
        0, 2 * n / (t - b), (t + b) / (t - b), 0,        //
        0, 0, -(f + n) / (f - n), -2 * f * n / (f - n),  //
        0, 0, -1, 0;
    return m;
}

Matrix4 Perspective(float aspect, float halfAngle, float nearPlane, float farPlane) {
    const float t = std::tan(halfAngle) * nearPlane;
    return Frustum(-t * aspect, t * aspect, -t, t, nearPlane, farPlane);
}

Matrix4 ViewMatrix(const Vector3& position, const Quaternion& orientation) {
    Matrix4 rotation = Matrix4::Identity();
    rotation.topLeftCorner<3, 3>() = orientation.inverse().toRotationMatrix();
    Matrix4 translation = Matrix4::Identity();
    translation.topRightCorner<3, 1>() = -position;
    return rotation * translation;
}

bool IsMirrored(const Matrix4& m) {
    return m.topLeftCorner<3, 3>().determinant() < 0;
}

Vector4 Vector3ToVector4(const Vector3& v) {
    return Vector4(v.x(), v.y(), v.z(), 1);
}
Vector3 Vector4ToVector3(const Vector4& v) {
    return v.head<3>();
}

float AngleBetween(const Vector3& a, const Vector3& b) {
    const float d = a.normalized().dot(b.normalized());
    return std::acos(std::clamp(d, -1.0f, 1.0f));
}

// The orientation rule itself lives once, in base, for a z-up world whose unrotated camera looks
// along -x. The scene graph's y-up world maps onto it by the rotation that carries its forward
// (0, 0, -1) to (-1, 0, 0) and its up (0, 1, 0) to (0, 0, 1): (x, y, z) -> (z, x, y). Vectors and
// the vector parts of quaternions change frames alike.
namespace {

Vec3 ToZUp(const Vector3& v) {
    return Vec3{v.z(), v.x(), v.y()};
}

Vector3 FromZUp(const Vec3& v) {
    return Vector3(v.y, v.z, v.x);
}

Quat ToZUp(const Quaternion& q) {
    return Quat{q.z(), q.x(), q.y(), q.w()};
}

Quaternion FromZUp(const Quat& q) {
    return Quaternion(q.w, q.y, q.z, q.x);  // Eigen takes w first
}

}  // namespace

void DirectionToYawPitch(const Vector3& d, float& yaw, float& pitch) {
    ::DirectionToYawPitch(ToZUp(d), yaw, pitch);
}

Vector3 QuaternionToDirection(const Quaternion& q) {
    return FromZUp(::QuaternionToDirection(ToZUp(q)));
}
Vector3 QuaternionToUp(const Quaternion& q) {
    return FromZUp(::QuaternionToUp(ToZUp(q)));
}

void QuaternionToYawPitch(const Quaternion& q, float& yaw, float& pitch) {
    ::QuaternionToYawPitch(ToZUp(q), yaw, pitch);
}

Quaternion YawPitchToQuaternion(float yaw, float pitch) {
    return FromZUp(::YawPitchToQuaternion(yaw, pitch));
}

Vector3 YawPitchToDirection(float yaw, float pitch) {
    return FromZUp(::YawPitchToDirection(yaw, pitch));
}

Quaternion DirectionToQuaternion(const Vector3& d) {
    return FromZUp(::DirectionToQuaternion(ToZUp(d)));
}

Quaternion LevelQuaternion(const Quaternion& q) {
    return FromZUp(::LevelQuaternion(ToZUp(q)));
}

float TriangleArea(const Vector3* p) {
    return 0.5f * (p[2] - p[0]).cross(p[1] - p[0]).norm();
}

}  // namespace qvn
