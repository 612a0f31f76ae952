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

// RotateFromZ for the 64 lanes of a tile and many directions h (the ambient-occlusion hemisphere):
// the terms that depend on the normal alone are worked out once, each direction then turns every
// lane with RotateFromZ's operations in its order, four lanes at a time, so that the results are
// bit for bit those of RotateFromZ.
class LaneTurns {
public:
    static constexpr int kLanes = 64;
    // The unit normals of the lanes; a lane with lanes[i] < 0 is idle and turns nothing (its
    // results are defined but meaningless).
    void Prepare(const float* nx, const float* ny, const float* nz, const int* lanes);
    // h turned onto every lane's normal, written to x, y and z (kLanes each).
    void Turn(const Vec3& h, float* x, float* y, float* z) const;

private:
    alignas(16) float n_[3][kLanes];
    alignas(16) float diagX_[kLanes], diagY_[kLanes], cross_[kLanes];
    alignas(16) int halfTurn_[kLanes];  // -1 where the normal is opposite to +z
};
