#pragma once

// Camera orientation and small vector helpers. The world is z up; a camera with yaw 0 and pitch 0
// looks along -x. Angles are radians unless a name says degrees; all arithmetic is single precision.

#include "base/VectorTypes.h"

// Angle between two directions of any length: acos of the normalised dot product, clamped to
// [-1, 1]. Zero-length input gives 0 rather than NaN.
float AngleBetween(const Vec3& a, const Vec3& b);

// Yaw about +z (0 looks along -x, positive turns towards -y) and pitch above the horizon. A
// vertical direction has no defined yaw: it gives yaw 0 and pitch +-pi/2.
void DirectionToYawPitch(const Vec3& direction, float& yaw, float& pitch);

// The rotation by yaw about +z applied after the rotation by pitch about +y.
Quat YawPitchToQuaternion(float yaw, float pitch);
Vec3 YawPitchToDirection(float yaw, float pitch);

// v rotated by q (q v q^-1), as v + w t + (x, y, z) x t with t = 2 (x, y, z) x v.
Vec3 RotateVector(const Quat& q, const Vec3& v);

Vec3 QuaternionToDirection(const Quat& q);  // q applied to (-1, 0, 0): the camera's forward
Vec3 QuaternionToUp(const Quat& q);         // q applied to (0, 0, 1): the camera's up
void QuaternionToYawPitch(const Quat& q, float& yaw, float& pitch);
Quat DirectionToQuaternion(const Vec3& direction);  // orientation without roll
Quat LevelQuaternion(const Quat& q);                // same view direction, roll removed

float DegreesToRadians(float degrees);  // x / 180 * 3.141592
float RadiansToDegrees(float radians);  // x / 3.141592 * 180

float TriangleArea(const Vec3& p0, const Vec3& p1, const Vec3& p2);
Vec4 Vector3ToVector4(const Vec3& v);  // (x, y, z, 1)
Vec3 Vector4ToVector3(const Vec4& v);  // (x, y, z); w is dropped, not divided by

float ClampFloat(float x, float lo, float hi);
int ClampInt(int x, int lo, int hi);
