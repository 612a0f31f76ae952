#pragma once
// Arithmetic on ray packets kept as structures of arrays: a 3-vector quantity is three float
// planes (x, y, z), a mask is one int32 per ray (negative: inactive). Lengths or sizes below 1 do
// nothing and return 0; only null pointers are errors.

#include "vp/VpTypes.h"

// Unnormalised directions corner + x * xStep + y * yStep for the pixels of block (blockX, blockY)
// of blockSize; ray (row r, column c) goes to index r * size.width + c of each plane.
VpStatus vpCastEyeRays(const float corner[3], const float xStep[3], const float yStep[3], int32_t blockX,
                       int32_t blockY, VpSize blockSize, float* const dir[3], VpSize size);

// out[i] = a[i] . b[i] for active rays, 0 for inactive ones.
VpStatus vpDotMasked3f(const float* const a[3], const float* const b[3], const int32_t* mask, float* out,
                       int32_t length);

// r[i] = d[i] - n[i] * 2 (d[i] . n[i]) for active rays, 0 for inactive ones; r may be d.
VpStatus vpReflectRays(const float* const d[3], const int32_t* mask, const float* const n[3],
                       float* const r[3], int32_t length);

// Vector from the light to each hit point (dir) and |n . v| (proj) for rays whose light lies on
// the side given by side[i]; failing rays get zeros and mask -1.
VpStatus vpCastShadowRays(const float light[3], const float* side, const float* const n[3],
                          const float* const hit[3], int32_t* mask, float* proj, float* const dir[3],
                          int32_t length);
