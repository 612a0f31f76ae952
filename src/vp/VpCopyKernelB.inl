// Byte copy of the SSSE3 variants (levels 2 and 3). Included inside the variant's namespace after
// VpKernelCommon.inl.

// n < 64: blocks of 32, 16, 8 and 4 bytes forwards as the bits of n say, then the last bytes.
inline void copyShort(unsigned char* d, const unsigned char* s, size_t n) {
    size_t o = 0;
    if (n & 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), b);
        o = 32;
    }
    if (n & 16) {
        copy16u(d + o, s + o);
        o += 16;
    }
    if (n & 8) {
        copy8(d + o, s + o);
        o += 8;
    }
    if (n & 4) {
        copy4(d + o, s + o);
        o += 4;
    }
    for (size_t i = n; i > o;) {
        --i;
        d[i] = s[i];
    }
}

// Source Off bytes past a 16-byte boundary, d aligned, n >= 64: aligned loads joined by byte
// shifts. Every load lies inside the source; returns the number of bytes copied.
template <int Off>
size_t copyShifted(unsigned char* d, const unsigned char* s, size_t n) {
    copy16u(d, s);
    const __m128i* a = reinterpret_cast<const __m128i*>(s - Off);  // aligned block holding s
    size_t j = 1;                                                  // next 16-byte block of d
    __m128i prev = _mm_load_si128(a + 1);
    while (16 * (j + 3) + 32 - Off <= n) {
        const __m128i l1 = _mm_load_si128(a + j + 1), l2 = _mm_load_si128(a + j + 2);
        const __m128i l3 = _mm_load_si128(a + j + 3), l4 = _mm_load_si128(a + j + 4);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 16 * j), _mm_alignr_epi8(l1, prev, Off));
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 16 * j + 16), _mm_alignr_epi8(l2, l1, Off));
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 16 * j + 32), _mm_alignr_epi8(l3, l2, Off));
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 16 * j + 48), _mm_alignr_epi8(l4, l3, Off));
        prev = l4;
        j += 4;
    }
    while (16 * j + 32 - Off <= n) {
        const __m128i next = _mm_load_si128(a + j + 1);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 16 * j), _mm_alignr_epi8(next, prev, Off));
        prev = next;
        ++j;
    }
    return 16 * j;
}

// Whole 64-byte blocks, then the rest by the short copy.
template <bool AlignedSource>
inline void copyForward(unsigned char* d, const unsigned char* s, size_t n) {
    copyBlocks64<AlignedSource>(d, s, n / 64);
    const size_t done = n & ~static_cast<size_t>(63);
    copyShort(d + done, s + done, n - done);
}

// Both aligned: from the end after peeling the low bits of n, 64 bytes per step.
inline void copyAlignedBackward(unsigned char* d, const unsigned char* s, size_t n) {
    if (n & 1) {
        n -= 1;
        d[n] = s[n];
    }
    if (n & 2) {
        n -= 2;
        __builtin_memcpy(d + n, s + n, 2);
    }
    if (n & 4) {
        n -= 4;
        copy4(d + n, s + n);
    }
    if (n & 8) {
        n -= 8;
        copy8(d + n, s + n);
    }
    if (n & 16) {
        n -= 16;
        _mm_store_si128(reinterpret_cast<__m128i*>(d + n),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(s + n)));
    }
    if (n & 32) {
        n -= 32;
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s + n));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(s + n + 16));
        _mm_store_si128(reinterpret_cast<__m128i*>(d + n), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + n + 16), b);
    }
    while (n > 0) {
        n -= 64;
        const __m128i* sv = reinterpret_cast<const __m128i*>(s + n);
        __m128i* dv = reinterpret_cast<__m128i*>(d + n);
        const __m128i a = _mm_load_si128(sv), b = _mm_load_si128(sv + 1);
        const __m128i c = _mm_load_si128(sv + 2), e = _mm_load_si128(sv + 3);
        _mm_store_si128(dv + 3, e);
        _mm_store_si128(dv + 2, c);
        _mm_store_si128(dv + 1, b);
        _mm_store_si128(dv, a);
    }
}

__attribute__((always_inline)) inline void copyBytes(void* dstv, const void* srcv, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dstv);
    const unsigned char* s = static_cast<const unsigned char*>(srcv);
    if (n < 64) {
        copyShort(d, s, n);
        return;
    }
    const bool realigned = alignDestination(d, s, n);
    if (n < 64) {
        copyShort(d, s, n);
        return;
    }
    const bool srcAligned = aligned16(s);
    if (n >= 1024 * 1024 && !(realigned && srcAligned)) {
        const size_t cache = static_cast<size_t>(vpStreamingCacheSize());
        if (cache > 0 && n >= cache / 2) {
            const size_t done = streamCopy(d, s, n, 64);
            copyShort(d + done, s + done, n - done);
            return;
        }
    }
    if (srcAligned) {
        // Keep the loads clear of the stores' 4 KiB aliasing window.
        const ptrdiff_t dist = static_cast<ptrdiff_t>(reinterpret_cast<uintptr_t>(s) & 4095) -
                               static_cast<ptrdiff_t>(reinterpret_cast<uintptr_t>(d) & 4095);
        if ((dist > 0 && dist <= 160) || dist < -3936) {
            copyForward<true>(d, s, n);
        } else {
            copyAlignedBackward(d, s, n);
        }
        return;
    }
    size_t done;
    switch (reinterpret_cast<uintptr_t>(s) & 15) {
        case 4:
            done = copyShifted<4>(d, s, n);
            break;
        case 8:
            done = copyShifted<8>(d, s, n);
            break;
        case 12:
            done = copyShifted<12>(d, s, n);
            break;
        default:
            copyForward<false>(d, s, n);
            return;
    }
    copyShort(d + done, s + done, n - done);
}
