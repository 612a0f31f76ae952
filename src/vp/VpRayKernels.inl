// Ray-packet primitives of one variant. Included inside the variant's namespace after
// VpKernelCommon.inl. The operation orders below are part of the results: the vector and scalar
// paths differ where documented, every level uses the same ones.

template <bool Aligned>
inline __m128 loadPs(const float* p) {
    return Aligned ? _mm_load_ps(p) : _mm_loadu_ps(p);
}

template <bool Aligned>
inline void storePs(float* p, __m128 v) {
    if (Aligned) {
        _mm_store_ps(p, v);
    } else {
        _mm_storeu_ps(p, v);
    }
}

template <bool Aligned>
inline __m128i loadSi(const int32_t* p) {
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    return Aligned ? _mm_load_si128(q) : _mm_loadu_si128(q);
}

template <bool Aligned>
inline void storeSi(int32_t* p, __m128i v) {
    __m128i* q = reinterpret_cast<__m128i*>(p);
    if (Aligned) {
        _mm_store_si128(q, v);
    } else {
        _mm_storeu_si128(q, v);
    }
}

// All lanes set where the mask is negative (inactive ray).
inline __m128 inactiveLanes(__m128i mask) {
    return _mm_castsi128_ps(_mm_cmplt_epi32(mask, _mm_setzero_si128()));
}

template <bool Aligned>
void castEyeRowsVector(const float corner[3], const float xStep[3], const float yStep[3], float x0, float y0,
                       float* const dir[3], ptrdiff_t width, ptrdiff_t height) {
    for (int k = 0; k < 3; ++k) {
        const __m128 xs = _mm_set1_ps(xStep[k]);
        float rowStart = (yStep[k] * y0 + corner[k]) + xStep[k] * x0;
        float* out = dir[k];
        for (ptrdiff_t r = 0; r < height; ++r, out += width) {
            const __m128 start = _mm_set1_ps(rowStart);
            __m128i column = _mm_setr_epi32(0, 1, 2, 3);
            for (ptrdiff_t c = 0; c < width; c += 4) {
                storePs<Aligned>(out + c, _mm_add_ps(start, _mm_mul_ps(xs, _mm_cvtepi32_ps(column))));
                column = _mm_add_epi32(column, _mm_set1_epi32(4));
            }
            rowStart = rowStart + yStep[k];
        }
    }
}

VpStatus castEyeRays(const float corner[3], const float xStep[3], const float yStep[3], int32_t blockX,
                     int32_t blockY, VpSize blockSize, float* const dir[3], VpSize size) {
    if (dir == nullptr)
        return VpErrNullPointer;
    if (size.width < 1 || size.height < 1)
        return VpOk;
    const float x0 = static_cast<float>(static_cast<int64_t>(blockX) * blockSize.width);
    const float y0 = static_cast<float>(static_cast<int64_t>(blockY) * blockSize.height);
    const ptrdiff_t width = size.width, height = size.height;
    if ((width & 3) == 0) {
        if (aligned16(dir[0]) && aligned16(dir[1]) && aligned16(dir[2])) {
            castEyeRowsVector<true>(corner, xStep, yStep, x0, y0, dir, width, height);
        } else {
            castEyeRowsVector<false>(corner, xStep, yStep, x0, y0, dir, width, height);
        }
        return VpOk;
    }
    for (int k = 0; k < 3; ++k) {
        float* out = dir[k];
        for (ptrdiff_t r = 0; r < height; ++r) {
            const float yTerm = yStep[k] * (static_cast<float>(r) + y0) + corner[k];
            for (ptrdiff_t c = 0; c < width; ++c) {
                out[r * width + c] = yTerm + xStep[k] * (static_cast<float>(c) + x0);
            }
        }
    }
    return VpOk;
}

VpStatus dotMasked3f(const float* const a[3], const float* const b[3], const int32_t* mask, float* out,
                     int32_t length) {
    if (a == nullptr || b == nullptr || mask == nullptr || out == nullptr)
        return VpErrNullPointer;
    if (length < 1)
        return VpOk;
    const ptrdiff_t n = length;
    const bool vector = (n & 3) == 0 && aligned16(a[0]) && aligned16(a[1]) && aligned16(a[2]) &&
                        aligned16(b[0]) && aligned16(b[1]) && aligned16(b[2]) && aligned16(mask) &&
                        aligned16(out);
    if (vector) {
        for (ptrdiff_t i = 0; i < n; i += 4) {
            const __m128 dot =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(a[0] + i), _mm_load_ps(b[0] + i)),
                                      _mm_mul_ps(_mm_load_ps(a[1] + i), _mm_load_ps(b[1] + i))),
                           _mm_mul_ps(_mm_load_ps(a[2] + i), _mm_load_ps(b[2] + i)));
            const __m128 off = inactiveLanes(_mm_load_si128(reinterpret_cast<const __m128i*>(mask + i)));
            _mm_store_ps(out + i, _mm_andnot_ps(off, dot));
        }
        return VpOk;
    }
    for (ptrdiff_t i = 0; i < n; ++i) {
        out[i] = mask[i] < 0 ? 0.0f : (a[0][i] * b[0][i] + a[1][i] * b[1][i]) + a[2][i] * b[2][i];
    }
    return VpOk;
}

template <bool Aligned>
void reflectVector(const float* const d[3], const int32_t* mask, const float* const n[3], float* const r[3],
                   ptrdiff_t length) {
    const __m128 two = _mm_set1_ps(2.0f);
    for (ptrdiff_t i = 0; i < length; i += 4) {
        const __m128 off = inactiveLanes(loadSi<Aligned>(mask + i));
        if (_mm_movemask_ps(off) == 0xF) {
            for (int k = 0; k < 3; ++k)
                storePs<Aligned>(r[k] + i, _mm_setzero_ps());
            continue;
        }
        const __m128 dx = loadPs<Aligned>(d[0] + i), dy = loadPs<Aligned>(d[1] + i);
        const __m128 dz = loadPs<Aligned>(d[2] + i);
        const __m128 nx = loadPs<Aligned>(n[0] + i), ny = loadPs<Aligned>(n[1] + i);
        const __m128 nz = loadPs<Aligned>(n[2] + i);
        const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, nx), _mm_mul_ps(dy, ny)), _mm_mul_ps(dz, nz));
        const __m128 k = _mm_mul_ps(two, dot);
        const __m128 rx = _mm_andnot_ps(off, _mm_sub_ps(dx, _mm_mul_ps(nx, k)));
        const __m128 ry = _mm_andnot_ps(off, _mm_sub_ps(dy, _mm_mul_ps(ny, k)));
        const __m128 rz = _mm_andnot_ps(off, _mm_sub_ps(dz, _mm_mul_ps(nz, k)));
        storePs<Aligned>(r[0] + i, rx);
        storePs<Aligned>(r[1] + i, ry);
        storePs<Aligned>(r[2] + i, rz);
    }
}

VpStatus reflectRays(const float* const d[3], const int32_t* mask, const float* const n[3], float* const r[3],
                     int32_t length) {
    if (d == nullptr || mask == nullptr || n == nullptr || r == nullptr)
        return VpErrNullPointer;
    if (length < 1)
        return VpOk;
    const ptrdiff_t len = length;
    if ((len & 3) == 0) {
        const bool aligned = aligned16(mask) && aligned16(d[0]) && aligned16(d[1]) && aligned16(d[2]) &&
                             aligned16(n[0]) && aligned16(n[1]) && aligned16(n[2]) && aligned16(r[0]) &&
                             aligned16(r[1]) && aligned16(r[2]);
        if (aligned) {
            reflectVector<true>(d, mask, n, r, len);
        } else {
            reflectVector<false>(d, mask, n, r, len);
        }
        return VpOk;
    }
    for (ptrdiff_t i = 0; i < len; ++i) {
        float rx = 0.0f, ry = 0.0f, rz = 0.0f;
        if (mask[i] >= 0) {
            const float dx = d[0][i], dy = d[1][i], dz = d[2][i];
            const float nx = n[0][i], ny = n[1][i], nz = n[2][i];
            const float k = 2.0f * ((dy * ny + dz * nz) + dx * nx);
            rx = dx - nx * k;
            ry = dy - ny * k;
            rz = dz - nz * k;
        }
        r[0][i] = rx;
        r[1][i] = ry;
        r[2][i] = rz;
    }
    return VpOk;
}

constexpr float vpShadowMinCosine = 0.0017453292f;  // pi / 1800

template <bool Aligned>
void shadowVector(const float light[3], const float* side, const float* const n[3], const float* const hit[3],
                  int32_t* mask, float* proj, float* const dir[3], ptrdiff_t length) {
    const __m128 lx = _mm_set1_ps(light[0]), ly = _mm_set1_ps(light[1]);
    const __m128 lz = _mm_set1_ps(light[2]);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 minCosine = _mm_set1_ps(vpShadowMinCosine);
    for (ptrdiff_t i = 0; i < length; i += 4) {
        const __m128 vx = _mm_sub_ps(loadPs<Aligned>(hit[0] + i), lx);
        const __m128 vy = _mm_sub_ps(loadPs<Aligned>(hit[1] + i), ly);
        const __m128 vz = _mm_sub_ps(loadPs<Aligned>(hit[2] + i), lz);
        const __m128 c = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(loadPs<Aligned>(n[0] + i), vx), _mm_mul_ps(loadPs<Aligned>(n[1] + i), vy)),
            _mm_mul_ps(loadPs<Aligned>(n[2] + i), vz));
        const __m128 absC = _mm_andnot_ps(signBit, c);
        const __m128i m = loadSi<Aligned>(mask + i);
        const __m128 pass = _mm_andnot_ps(
            inactiveLanes(m),
            _mm_and_ps(_mm_cmpge_ps(absC, minCosine),
                       _mm_cmpgt_ps(_mm_mul_ps(loadPs<Aligned>(side + i), c), _mm_setzero_ps())));
        const __m128i passBits = _mm_castps_si128(pass);
        storePs<Aligned>(proj + i, _mm_and_ps(pass, absC));
        storePs<Aligned>(dir[0] + i, _mm_and_ps(pass, vx));
        storePs<Aligned>(dir[1] + i, _mm_and_ps(pass, vy));
        storePs<Aligned>(dir[2] + i, _mm_and_ps(pass, vz));
        // Passing lanes keep their mask, failing ones get -1 (all bits set).
        storeSi<Aligned>(mask + i, _mm_or_si128(_mm_and_si128(passBits, m),
                                                _mm_andnot_si128(passBits, _mm_set1_epi32(-1))));
    }
}

VpStatus castShadowRays(const float light[3], const float* side, const float* const n[3],
                        const float* const hit[3], int32_t* mask, float* proj, float* const dir[3],
                        int32_t length) {
    if (side == nullptr || n == nullptr || hit == nullptr || mask == nullptr || proj == nullptr ||
        dir == nullptr) {
        return VpErrNullPointer;
    }
    if (length < 1)
        return VpOk;
    const ptrdiff_t vectorEnd = length & ~3;
    if (vectorEnd > 0) {
        const bool aligned = aligned16(side) && aligned16(n[0]) && aligned16(n[1]) && aligned16(n[2]) &&
                             aligned16(hit[0]) && aligned16(hit[1]) && aligned16(hit[2]) && aligned16(mask) &&
                             aligned16(proj) && aligned16(dir[0]) && aligned16(dir[1]) && aligned16(dir[2]);
        if (aligned) {
            shadowVector<true>(light, side, n, hit, mask, proj, dir, vectorEnd);
        } else {
            shadowVector<false>(light, side, n, hit, mask, proj, dir, vectorEnd);
        }
    }
    for (ptrdiff_t i = vectorEnd; i < length; ++i) {
        const float vx = hit[0][i] - light[0], vy = hit[1][i] - light[1], vz = hit[2][i] - light[2];
        const float c = (n[0][i] * vx + n[1][i] * vy) + n[2][i] * vz;
        const float absC = __builtin_fabsf(c);
        const float signTest = absC >= vpShadowMinCosine ? c : 0.0f;
        if (mask[i] >= 0 && side[i] * signTest > 0.0f) {
            proj[i] = absC;
            dir[0][i] = vx;
            dir[1][i] = vy;
            dir[2][i] = vz;
        } else {
            proj[i] = 0.0f;
            dir[0][i] = dir[1][i] = dir[2][i] = 0.0f;
            if (mask[i] >= 0)
                mask[i] = -1;  // an inactive ray keeps its own value here
        }
    }
    return VpOk;
}
