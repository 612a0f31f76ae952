/*
 * Normalises and rotates vectors over many lanes at once; each routine has an SSE2 path and a
 * scalar path that perform the same float operations in the same order. NormalizeVectorsMasked
 * rescales the active lanes of three coordinate arrays in place. LaneTurns must first be filled by
 * Prepare from one tile's normals. Turn may then be called any number of times, each call turning
 * one direction onto all 64 normals from the cached terms.
 */
#include "render/TileMath.h"

#include <cfloat>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void NormalizeVectorsMasked(float* x, float* y, float* z, const int* lanes, int n) {
    int i = 0;
#if defined(__SSE2__)
    // Four lanes at a time with the very operations of the loop below (sum of squares in the same
    // order, square root, reciprocal, product), so that the results are bit for bit the same: every
    // tile normalises its rays and normals several times, and one lane at a time this showed in the
    // primary pass.
    const __m128 one = _mm_set1_ps(1.0f), tiny = _mm_set1_ps(1e-10f), largest = _mm_set1_ps(FLT_MAX);
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4) {
        // A lane is active when lanes[i] > -1, that is >= 0. The compare gives all ones in active
        // lanes, which then serves as a mask.
        const __m128 active = _mm_castsi128_ps(_mm_cmpgt_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + i)), _mm_set1_epi32(-1)));
        // Blocks with no active lane are left untouched.
        if (_mm_movemask_ps(active) == 0)
            continue;
        const __m128 vx = _mm_loadu_ps(x + i), vy = _mm_loadu_ps(y + i), vz = _mm_loadu_ps(z + i);
        const __m128 l =
            _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)), _mm_mul_ps(vz, vz)));
        // Ordered compares: a NaN length fails both, as it fails the finiteness test below.
        const __m128 good = _mm_and_ps(_mm_cmpge_ps(l, tiny), _mm_cmple_ps(l, largest));
        // The reciprocal is also computed for bad lanes, where it may be infinite or NaN; the
        // masks below discard it.
        const __m128 s = _mm_div_ps(one, l);
        // Each lane has three outcomes: active and good takes the scaled vector, active and bad
        // takes (0, 0, 1), and an idle lane keeps its input.
        const __m128 scaledGood = _mm_and_ps(active, good), bad = _mm_andnot_ps(good, active);
        auto pick = [](__m128 mask, __m128 a, __m128 b) {
            return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
        };
        __m128 rx = pick(scaledGood, _mm_mul_ps(vx, s), vx);
        __m128 ry = pick(scaledGood, _mm_mul_ps(vy, s), vy);
        __m128 rz = pick(scaledGood, _mm_mul_ps(vz, s), vz);
        rx = pick(bad, zero, rx);
        ry = pick(bad, zero, ry);
        rz = pick(bad, one, rz);
        _mm_storeu_ps(x + i, rx);
        _mm_storeu_ps(y + i, ry);
        _mm_storeu_ps(z + i, rz);
    }
#endif
    // Handles the last n % 4 lanes, or every lane when SSE2 is not available.
    for (; i < n; ++i) {
        if (lanes[i] < 0)
            continue;
        const float l = std::sqrt(x[i] * x[i] + y[i] * y[i] + z[i] * z[i]);
        if (l < 1e-10f || !std::isfinite(l)) {
            x[i] = 0.0f;
            y[i] = 0.0f;
            z[i] = 1.0f;
        } else {
            const float s = 1.0f / l;
            x[i] *= s;
            y[i] *= s;
            z[i] *= s;
        }
    }
}

void LaneTurns::Prepare(const float* nx, const float* ny, const float* nz, const int* lanes) {
    for (int i = 0; i < kLanes; ++i) {
        // Turn reads all 64 lanes without consulting lanes, so every field must be written here on
        // each call.
        n_[0][i] = n_[1][i] = n_[2][i] = diagX_[i] = diagY_[i] = cross_[i] = 0.0f;
        halfTurn_[i] = 0;
        if (lanes[i] < 0)
            continue;  // zeros: no stale value of an idle lane enters the arithmetic
        const Vec3 n{nx[i], ny[i], nz[i]};
        n_[0][i] = n.x, n_[1][i] = n.y, n_[2][i] = n.z;
        // Near n = -z, 1 + n.z approaches 0 and k would overflow. Such lanes are marked for the
        // half turn instead; their normal is stored, but their diagonal terms stay 0.
        if (n.z < -0.9999999f) {
            halfTurn_[i] = -1;
            continue;
        }
        // k, diagX, diagY and cross are RotateFromZ's terms, computed with the same expressions,
        // so caching them leaves every result unchanged.
        const float k = 1.0f / (1.0f + n.z);
        diagX_[i] = 1.0f - n.x * n.x * k;
        diagY_[i] = 1.0f - n.y * n.y * k;
        cross_[i] = -n.x * n.y * k;
    }
}

void LaneTurns::Turn(const Vec3& h, float* x, float* y, float* z) const {
    int i = 0;
#if defined(__SSE2__)
    const __m128 hx = _mm_set1_ps(h.x), hy = _mm_set1_ps(h.y), hz = _mm_set1_ps(h.z);
    const __m128 minusHx = _mm_set1_ps(-h.x), minusHy = _mm_set1_ps(-h.y), minusHz = _mm_set1_ps(-h.z);
    // kLanes is a multiple of 4 and i steps by 4 from 0. The aligned loads from the
    // 16-byte-aligned members therefore stay aligned, and this loop covers every lane; the scalar
    // loop runs only without SSE2.
    for (; i < kLanes; i += 4) {
        const __m128 nx = _mm_load_ps(n_[0] + i), ny = _mm_load_ps(n_[1] + i), nz = _mm_load_ps(n_[2] + i);
        const __m128 xy = _mm_load_ps(cross_ + i);
        const __m128 tx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(hx, _mm_load_ps(diagX_ + i)), _mm_mul_ps(hy, xy)),
                                     _mm_mul_ps(hz, nx));
        const __m128 ty = _mm_add_ps(_mm_add_ps(_mm_mul_ps(hx, xy), _mm_mul_ps(hy, _mm_load_ps(diagY_ + i))),
                                     _mm_mul_ps(hz, ny));
        // Written as (-h.x) * nx - h.y * ny to keep RotateFromZ's order of operations for z.
        const __m128 tz =
            _mm_add_ps(_mm_sub_ps(_mm_mul_ps(minusHx, nx), _mm_mul_ps(hy, ny)), _mm_mul_ps(hz, nz));
        // halfTurn_ holds -1 (all bits set) or 0, so it serves directly as the mask that selects
        // between the half turn (h.x, -h.y, -h.z) and the general rotation.
        const __m128 half = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(halfTurn_ + i)));
        _mm_storeu_ps(x + i, _mm_or_ps(_mm_and_ps(half, hx), _mm_andnot_ps(half, tx)));
        _mm_storeu_ps(y + i, _mm_or_ps(_mm_and_ps(half, minusHy), _mm_andnot_ps(half, ty)));
        _mm_storeu_ps(z + i, _mm_or_ps(_mm_and_ps(half, minusHz), _mm_andnot_ps(half, tz)));
    }
#endif
    for (; i < kLanes; ++i) {
        if (halfTurn_[i]) {
            x[i] = h.x, y[i] = -h.y, z[i] = -h.z;
            continue;
        }
        const float nx = n_[0][i], ny = n_[1][i], nz = n_[2][i];
        x[i] = h.x * diagX_[i] + h.y * cross_[i] + h.z * nx;
        y[i] = h.x * cross_[i] + h.y * diagY_[i] + h.z * ny;
        z[i] = -h.x * nx - h.y * ny + h.z * nz;
    }
}
