#pragma once

// Small plain vector and quaternion records shared by the renderer, the presets and the model
// service. Vec3 is also the 12-byte record that travels on the plug-in connection, so it stays a
// standard-layout aggregate of three floats with no padding.

#include <cmath>
#include <type_traits>

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct Vec4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

// Rotation quaternion, stored x, y, z, w (w is the scalar part).
struct Quat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

static_assert(sizeof(Vec3) == 12 && std::is_standard_layout_v<Vec3> && std::is_trivially_copyable_v<Vec3>);
static_assert(sizeof(Vec4) == 16 && std::is_standard_layout_v<Vec4> && std::is_trivially_copyable_v<Vec4>);
static_assert(sizeof(Quat) == 16 && std::is_standard_layout_v<Quat> && std::is_trivially_copyable_v<Quat>);

inline Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator-(const Vec3& a) {
    return {-a.x, -a.y, -a.z};
}
inline Vec3 operator*(const Vec3& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline Vec3 operator*(float s, const Vec3& a) {
    return {a.x * s, a.y * s, a.z * s};
}
inline bool operator==(const Vec3& a, const Vec3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator==(const Vec4& a, const Vec4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
inline bool operator==(const Quat& a, const Quat& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

inline float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const Vec3& a) {
    return std::sqrt(Dot(a, a));
}
// a of unit length; zero when a has no usable length (zero, or too long to measure in floats).
inline Vec3 UnitOrZero(const Vec3& a) {
    const float length = Length(a);
    if (!(length > 0.0f) || !std::isfinite(length))
        return {0.0f, 0.0f, 0.0f};
    return a * (1.0f / length);
}
