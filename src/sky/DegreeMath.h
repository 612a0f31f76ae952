#pragma once

// Trigonometry in degrees for the astronomy routines.

#include "sky/Astronomy.h"

#include <algorithm>
#include <cmath>

namespace sky::detail {

inline double SinDeg(double x) {
    return std::sin(x * kDegreesToRadians);
}
inline double CosDeg(double x) {
    return std::cos(x * kDegreesToRadians);
}
inline double TanDeg(double x) {
    return std::tan(x * kDegreesToRadians);
}
inline double Atan2Deg(double y, double x) {
    return std::atan2(y, x) / kDegreesToRadians;
}
// Rounding can push a sine a hair past 1, where asin would give not-a-number.
inline double AsinDeg(double x) {
    return std::asin(std::clamp(x, -1.0, 1.0)) / kDegreesToRadians;
}

}  // namespace sky::detail
