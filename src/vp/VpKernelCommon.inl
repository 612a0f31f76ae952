// Helpers shared by the kernels of every variant. Included inside the variant's namespace, after
// the intrinsics headers; uses nothing but intrinsics and builtins, so that no inline function
// compiled for a higher level can be merged into the code of a lower one.

inline bool aligned16(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

inline void copy4(void* d, const void* s) {
    __builtin_memcpy(d, s, 4);
}

inline void copy8(void* d, const void* s) {
    __builtin_memcpy(d, s, 8);
}

inline void copy16u(void* d, const void* s) {
    _mm_storeu_si128(static_cast<__m128i*>(d), _mm_loadu_si128(static_cast<const __m128i*>(s)));
}

// For n >= 16: when d is not 16-byte aligned, copies the first 16 bytes unaligned and advances
// d, s and n to d's next 16-byte boundary. Returns whether it did.
inline bool alignDestination(unsigned char*& d, const unsigned char*& s, size_t& n) {
    if (aligned16(d))
        return false;
    copy16u(d, s);
    const size_t skip = 16 - (reinterpret_cast<uintptr_t>(d) & 15);
    d += skip;
    s += skip;
    n -= skip;
    return true;
}

// Copies `blocks` blocks of 64 bytes to a 16-byte-aligned d.
template <bool AlignedSource>
inline void copyBlocks64(unsigned char* d, const unsigned char* s, size_t blocks) {
    __m128i* dv = reinterpret_cast<__m128i*>(d);
    const __m128i* sv = reinterpret_cast<const __m128i*>(s);
    for (size_t i = 0; i < blocks; ++i, dv += 4, sv += 4) {
        const __m128i a = AlignedSource ? _mm_load_si128(sv) : _mm_loadu_si128(sv);
        const __m128i b = AlignedSource ? _mm_load_si128(sv + 1) : _mm_loadu_si128(sv + 1);
        const __m128i c = AlignedSource ? _mm_load_si128(sv + 2) : _mm_loadu_si128(sv + 2);
        const __m128i e = AlignedSource ? _mm_load_si128(sv + 3) : _mm_loadu_si128(sv + 3);
        _mm_store_si128(dv, a);
        _mm_store_si128(dv + 1, b);
        _mm_store_si128(dv + 2, c);
        _mm_store_si128(dv + 3, e);
    }
}

// Reads one byte of every `stride` bytes of [s, s + n), from the end downwards when `down`, so
// that the following streaming copy finds the source in the cache.
inline void touchSource(const unsigned char* s, size_t n, size_t stride, bool down) {
    unsigned sum = 0;
    if (down) {
        for (size_t i = n; i > 0;) {
            i = i > stride ? i - stride : 0;
            sum += s[i];
        }
    } else {
        for (size_t i = 0; i < n; i += stride)
            sum += s[i];
    }
    __asm__ volatile("" : : "r"(sum));
}

// Copies the whole 16-byte blocks of n bytes to a 16-byte-aligned d with non-temporal stores, in
// 256 KiB chunks whose source is touched first; returns the number of bytes copied.
inline size_t streamCopy(unsigned char* d, const unsigned char* s, size_t n, size_t stride) {
    constexpr size_t chunk = 256 * 1024;
    const size_t total = n & ~static_cast<size_t>(15);
    size_t done = 0;
    while (done < total) {
        const size_t len = total - done < chunk ? total - done : chunk;
        touchSource(s + done, len, stride, len < chunk);
        for (size_t i = 0; i < len; i += 16) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + done + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + done + i)));
        }
        done += len;
    }
    _mm_sfence();
    return total;
}
