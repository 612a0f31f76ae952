/*
 * Basic 3D math for a y-up world in which an unrotated camera looks along (0, 0, -1): degree
 * conversion, OpenGL-style projection and view matrices, and conversions between directions,
 * quaternions and yaw/pitch. Rebuilding an orientation from its yaw and pitch is how
 * LevelQuaternion strips roll.
 */
#include "qvn/Geometry.h"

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
    // The glFrustum matrix, row by row, which maps the view volume to clip space.
    m << 2 * n / (r - l), 0, (r + l) / (r - l), 0,       //
        0, 2 * n / (t - b), (t + b) / (t - b), 0,        //
        0, 0, -(f + n) / (f - n), -2 * f * n / (f - n),  //
        0, 0, -1, 0;
    return m;
}

Matrix4 Perspective(float aspect, float halfAngle, float nearPlane, float farPlane) {
    // t is half the near plane's height. For halfAngle pi/4, near 1 and aspect 2, x spans -2 to 2
    // and y spans -1 to 1.
    const float t = std::tan(halfAngle) * nearPlane;
    return Frustum(-t * aspect, t * aspect, -t, t, nearPlane, farPlane);
}

Matrix4 ViewMatrix(const Vector3& position, const Quaternion& orientation) {
    Matrix4 rotation = Matrix4::Identity();
    rotation.topLeftCorner<3, 3>() = orientation.inverse().toRotationMatrix();
    Matrix4 translation = Matrix4::Identity();
    translation.topRightCorner<3, 1>() = -position;
    // The translation applies first, moving the eye to the origin before the inverse rotation
    // lines it up with the axes.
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
    // Rounding can push the dot product of two unit vectors just past ±1, where acos would give
    // NaN.
    return std::acos(std::clamp(d, -1.0f, 1.0f));
}

void DirectionToYawPitch(const Vector3& d, float& yaw, float& pitch) {
    const Vector3 flat(d.x(), 0, d.z());
    yaw = AngleBetween(flat, Vector3(0, 0, -1));
    // Yaw is positive toward -x. For example, d = (1, 0, -1) gives yaw -pi/4 and pitch 0, and
    // YawPitchToQuaternion(-pi/4, 0) turns (0, 0, -1) back into that direction.
    if (d.x() > 0)
        yaw = -yaw;
    pitch = AngleBetween(flat, d);
    if (d.y() < 0)
        pitch = -pitch;
}

Vector3 QuaternionToDirection(const Quaternion& q) {
    return q * Vector3(0, 0, -1);
}
Vector3 QuaternionToUp(const Quaternion& q) {
    return q * Vector3(0, 1, 0);
}

void QuaternionToYawPitch(const Quaternion& q, float& yaw, float& pitch) {
    DirectionToYawPitch(QuaternionToDirection(q), yaw, pitch);
}

Quaternion YawPitchToQuaternion(float yaw, float pitch) {
    return Quaternion(Eigen::AngleAxisf(yaw, Vector3::UnitY())) *
           Quaternion(Eigen::AngleAxisf(pitch, Vector3::UnitX()));
}

Vector3 YawPitchToDirection(float yaw, float pitch) {
    return QuaternionToDirection(YawPitchToQuaternion(yaw, pitch));
}

Quaternion DirectionToQuaternion(const Vector3& d) {
    float yaw, pitch;
    DirectionToYawPitch(d, yaw, pitch);
    return YawPitchToQuaternion(yaw, pitch);
}

Quaternion LevelQuaternion(const Quaternion& q) {
    float yaw, pitch;
    QuaternionToYawPitch(q, yaw, pitch);
    return YawPitchToQuaternion(yaw, pitch);
}

float TriangleArea(const Vector3* p) {
    return 0.5f * (p[2] - p[0]).cross(p[1] - p[0]).norm();
}

}  // namespace qvn
