#pragma once

// Which face of the background cube, and which texel of it, a direction hits. The faces look
// along FR +y, LF -x, BK -y, RT +x, UP +z, DN -z (z up), the order and the views the sky draws
// them in (CubeFaceViews.h); a face is width x height pixels of B, G, R, A bytes, rows from the
// top. This rule fixes the orientation that cube-map files must have, for the renderer that reads
// them and for the generator that writes them. It is called once per escaping ray: no
// allocation, no locking, nearest texel.

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sky {

enum CubeFace : int {
    CubeFaceFR = 0,
    CubeFaceLF,
    CubeFaceBK,
    CubeFaceRT,
    CubeFaceUP,
    CubeFaceDN,
    CubeFaceCount
};

// File names of the faces (extension ".jpg"), in face order.
inline constexpr const char* kCubeFaceNames[CubeFaceCount] = {"FR", "LF", "BK", "RT", "UP", "DN"};

struct CubeTexel {
    int face;
    int offset;  // byte offset of the texel within its face
};

inline CubeTexel LookupCubeTexel(float x, float y, float z, int width, int height) {
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    int face;
    float u, v;
    if (ax > ay && ax > az) {
        if (x > 0.0f) {
            face = CubeFaceRT, u = -y / (2.0f * x), v = z / (2.0f * x);
        } else {
            face = CubeFaceLF, u = y / (-2.0f * x), v = z / (-2.0f * x);
        }
    } else if (ay >= ax && ay > az) {
        // Ties between x and y go to y.
        if (y > 0.0f) {
            face = CubeFaceFR, u = x / (2.0f * y), v = z / (2.0f * y);
        } else {
            face = CubeFaceBK, u = -x / (-2.0f * y), v = z / (-2.0f * y);
        }
    } else {
        // Ties between z and another axis go to z.
        if (z > 0.0f) {
            face = CubeFaceUP, u = x / (2.0f * z), v = -y / (2.0f * z);
        } else {
            face = CubeFaceDN, u = x / (-2.0f * z), v = y / (-2.0f * z);
        }
    }
    u += 0.5f;
    v += 0.5f;
    // Written so that not-a-number (a zero or broken direction) lands on the border, not in an
    // undefined float-to-int conversion.
    u = u >= 0.0f ? (u <= 1.0f ? u : 1.0f) : 0.0f;
    v = v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f;
    const int column = static_cast<int>(u * static_cast<float>(width - 1));
    const int row = static_cast<int>((1.0f - v) * static_cast<float>(height - 1));
    return {face, (row * width + column) * 4};
}

#if defined(__SSE2__)
// LookupCubeTexel for four directions at once, with its very operations (the same quotients, the
// same clamps and truncations), so that every texel is the one it finds. Escaping rays come a
// tile at a time; one at a time their two divisions each showed in the primary pass.
inline void LookupCubeTexels4(__m128 x, __m128 y, __m128 z, int width, int height, CubeTexel out[4]) {
    const __m128 signBit = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps();
    const __m128 ax = _mm_andnot_ps(signBit, x), ay = _mm_andnot_ps(signBit, y),
                 az = _mm_andnot_ps(signBit, z);
    const __m128 alongX = _mm_and_ps(_mm_cmpgt_ps(ax, ay), _mm_cmpgt_ps(ax, az));
    const __m128 alongY = _mm_andnot_ps(alongX, _mm_and_ps(_mm_cmpge_ps(ay, ax), _mm_cmpgt_ps(ay, az)));
    const __m128 alongZ = _mm_andnot_ps(_mm_or_ps(alongX, alongY), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    auto pick = [](__m128 mask, __m128 a, __m128 b) {
        return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
    };
    // The major axis m and its positive side: u = numerator / (+-2 m), as the scalar rule.
    const __m128 m = pick(alongX, x, pick(alongY, y, z));
    const __m128 positive = _mm_cmpgt_ps(m, zero);
    const __m128 twice = _mm_add_ps(m, m);  // 2 m exactly
    const __m128 denominator = pick(positive, twice, _mm_xor_ps(twice, signBit));
    const __m128 minusX = _mm_xor_ps(x, signBit), minusY = _mm_xor_ps(y, signBit);
    // RT -y, z; LF y, z; FR x, z; BK -x, z; UP x, -y; DN x, y.
    const __m128 uAlongX = pick(positive, minusY, y), uAlongY = pick(positive, x, minusX);
    const __m128 numeratorU = pick(alongX, uAlongX, pick(alongY, uAlongY, x));
    const __m128 numeratorV = pick(alongZ, pick(positive, minusY, y), z);
    const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
    __m128 u = _mm_add_ps(_mm_div_ps(numeratorU, denominator), half);
    __m128 v = _mm_add_ps(_mm_div_ps(numeratorV, denominator), half);
    // Not-a-number goes to 0 (max returns its second operand then), as in the scalar rule.
    u = _mm_min_ps(_mm_max_ps(u, zero), one);
    v = _mm_min_ps(_mm_max_ps(v, zero), one);
    alignas(16) int column[4], row[4], face[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(column),
                    _mm_cvttps_epi32(_mm_mul_ps(u, _mm_set1_ps(static_cast<float>(width - 1)))));
    _mm_store_si128(
        reinterpret_cast<__m128i*>(row),
        _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(one, v), _mm_set1_ps(static_cast<float>(height - 1)))));
    auto faces = [&](int ifPositive, int ifNegative) {
        return pick(positive, _mm_castsi128_ps(_mm_set1_epi32(ifPositive)),
                    _mm_castsi128_ps(_mm_set1_epi32(ifNegative)));
    };
    const __m128 faceBits = pick(alongX, faces(CubeFaceRT, CubeFaceLF),
                                 pick(alongY, faces(CubeFaceFR, CubeFaceBK), faces(CubeFaceUP, CubeFaceDN)));
    _mm_store_si128(reinterpret_cast<__m128i*>(face), _mm_castps_si128(faceBits));
    for (int i = 0; i < 4; ++i)
        out[i] = {face[i], (row[i] * width + column[i]) * 4};
}
#endif

// The direction through the centre of a texel: the inverse of LookupCubeTexel (not normalised).
inline void CubeTexelDirection(int face, int column, int row, int width, int height, float direction[3]) {
    // Per face: the view axis, then the directions in which columns and rows (upward) grow.
    static constexpr float kFrames[CubeFaceCount][3][3] = {
        {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},   {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, -1, 0}, {-1, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
    };
    const float u = (column + 0.5f) / static_cast<float>(width - 1);
    const float v = 1.0f - (row + 0.5f) / static_cast<float>(height - 1);
    const float a = 2.0f * u - 1.0f, b = 2.0f * v - 1.0f;
    for (int i = 0; i < 3; ++i)
        direction[i] = kFrames[face][0][i] + a * kFrames[face][1][i] + b * kFrames[face][2][i];
}

}  // namespace sky
