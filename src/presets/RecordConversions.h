// Between the presets' Eigen vectors and quaternions and the plain records of the renderer and the
// orientation helpers.
#pragma once

#include "base/VectorTypes.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace presets {

inline Vec3 ToVec3(const Eigen::Vector3f& v) {
    return {v.x(), v.y(), v.z()};
}
inline Eigen::Vector3f ToEigen(const Vec3& v) {
    return {v.x, v.y, v.z};
}
inline Quat ToQuat(const Eigen::Quaternionf& q) {
    return {q.x(), q.y(), q.z(), q.w()};
}
inline Eigen::Quaternionf ToEigen(const Quat& q) {
    return Eigen::Quaternionf(q.w, q.x, q.y, q.z);
}

}  // namespace presets
