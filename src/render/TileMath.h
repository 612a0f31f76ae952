#pragma once

// Small lane-wise helpers of the tile shading.

#include "base/VectorTypes.h"

// Scales every active lane's vector (lanes[i] >= 0) to unit length; a length below 1e-10 gives
// (0, 0, 1).
void NormalizeVectorsMasked(float* x, float* y, float* z, const int* lanes, int n);

// h turned by the shortest rotation that takes +z onto the unit vector n. Opposite to +z the
// rotation is the half turn about x.
inline Vec3 RotateFromZ(const Vec3& h, const Vec3& n) {
    if (n.z < -0.9999999f)
        return {h.x, -h.y, -h.z};
    const float k = 1.0f / (1.0f + n.z);
    const float xy = -n.x * n.y * k;
    return {h.x * (1.0f - n.x * n.x * k) + h.y * xy + h.z * n.x,
            h.x * xy + h.y * (1.0f - n.y * n.y * k) + h.z * n.y, -h.x * n.x - h.y * n.y + h.z * n.z};
}
