/*
 * Log, exp and angle helpers for unit quaternions, used to build squad tangents.
 */
#include "qvn/Spline.h"

namespace qvn {

Eigen::Quaternionf QuaternionLog(const Eigen::Quaternionf& q) {
    Eigen::Quaternionf r;
    r.w() = 0;
    r.vec() = q.vec();
    // For unit q, w = cos(angle) and vec = sin(angle)·axis, so log is angle·axis; near zero the
    // plain vec is kept.
    if (std::abs(q.w()) < 1) {
        const float angle = std::acos(q.w());
        const float s = std::sin(angle);
        if (std::abs(s) >= 0.001f)
            r.vec() = q.vec() * (angle / s);
    }
    return r;
}

Eigen::Quaternionf QuaternionExp(const Eigen::Quaternionf& q) {
    const float angle = q.vec().norm();
    const float s = std::sin(angle);
    Eigen::Quaternionf r;
    r.w() = std::cos(angle);
    r.vec() = std::abs(s) >= 0.001f ? Eigen::Vector3f(q.vec() * (s / angle)) : Eigen::Vector3f(q.vec());
    return r;
}

float QuaternionAngle(const Eigen::Quaternionf& q1, const Eigen::Quaternionf& q2) {
    // The absolute dot treats q and -q alike; d ≥ 1 from rounding would put acos outside its
    // domain.
    const double d = std::abs(q1.coeffs().cast<double>().dot(q2.coeffs().cast<double>()));
    return d >= 1 ? 0.0f : static_cast<float>(2 * std::acos(d));
}

}  // namespace qvn
