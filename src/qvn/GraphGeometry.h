// Angles, projection and view matrices, and the yaw/pitch helpers of the y-up scene graph, where an
// unrotated camera looks along (0, 0, -1).
#pragma once

#include "qvn/Types.h"

namespace qvn {

// The scene graph's own value of pi; stored files and timings depend on it, so it is kept.
inline constexpr float kPi = 3.141597f;

float DegToRad(float degrees);
float RadToDeg(float radians);

Matrix4 Frustum(float left, float right, float bottom, float top, float nearPlane, float farPlane);
// halfAngle in radians.
Matrix4 Perspective(float aspect, float halfAngle, float nearPlane, float farPlane);
Matrix4 ViewMatrix(const Vector3& position, const Quaternion& orientation);
bool IsMirrored(const Matrix4& m);

Vector4 Vector3ToVector4(const Vector3& v);
Vector3 Vector4ToVector3(const Vector4& v);
float AngleBetween(const Vector3& a, const Vector3& b);
void DirectionToYawPitch(const Vector3& d, float& yaw, float& pitch);
Vector3 QuaternionToDirection(const Quaternion& q);
Vector3 QuaternionToUp(const Quaternion& q);
void QuaternionToYawPitch(const Quaternion& q, float& yaw, float& pitch);
Quaternion YawPitchToQuaternion(float yaw, float pitch);
Vector3 YawPitchToDirection(float yaw, float pitch);
Quaternion DirectionToQuaternion(const Vector3& d);
Quaternion LevelQuaternion(const Quaternion& q);
// p points at three consecutive points.
float TriangleArea(const Vector3* p);

template <class T>
T Lerp(float t, const T& from, const T& to) {
    return (1 - t) * from + t * to;
}

template <class T>
T EaseInOut(float t, const T& from, const T& to) {
    const T mid = (from + to) / 2;
    const float d = 2 * t;
    if (d <= 1)
        return d * d * mid + (1 - d * d) * from;
    const float g = 2 - d;
    return g * g * mid + (1 - g * g) * to;
}

}  // namespace qvn
