// The minimum-area rectangle around a set of points in the plane, at any rotation.
#pragma once

#include "lmgen/LmTypes.h"

#include <vector>

namespace lmgen {

struct RotatedRect {
    // Corners in order around the rectangle; corner[1] - corner[0] and corner[3] - corner[0] are
    // its two sides.
    Vector2f corner[4];
    float width = 0;   // |corner[1] - corner[0]|
    float height = 0;  // |corner[3] - corner[0]|
};

// Rotating calipers over the convex hull. Fewer than three distinct points, or collinear ones,
// give a rectangle with a zero side.
RotatedRect MinAreaRect(const std::vector<Vector2f>& points);

}  // namespace lmgen
