// Byte copy of the baseline variant (levels 0 and 1): SSE2 only, so that it runs on every
// x86-64 processor. Included inside the variant's namespace after VpKernelCommon.inl.

// n < 64: single bytes from the end for n < 8, else overlapping 8-byte words.
inline void copyShort(unsigned char* d, const unsigned char* s, size_t n) {
    if (n < 8) {
        while (n > 0) {
            --n;
            d[n] = s[n];
        }
        return;
    }
    copy8(d + n - 8, s + n - 8);
    for (size_t o = (n - 8) & ~static_cast<size_t>(7); o >= 8; o -= 8)
        copy8(d + o, s + o);
    copy8(d, s);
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
    if (n >= 512 * 1024 && !(realigned && srcAligned)) {
        const size_t cache = static_cast<size_t>(vpStreamingCacheSize());
        if (cache > 0) {
            const size_t perCore = cache / static_cast<size_t>(vpCoresPerPackage());
            if (n >= perCore / 2) {
                const size_t done = streamCopy(d, s, n, 128);
                copyShort(d + done, s + done, n - done);
                return;
            }
        }
    }
    const size_t blocks = n / 64;
    if (srcAligned) {
        copyBlocks64<true>(d, s, blocks);
    } else {
        copyBlocks64<false>(d, s, blocks);
    }
    d += 64 * blocks;
    s += 64 * blocks;
    n &= 63;
    if (srcAligned) {
        for (; n >= 16; n -= 16, d += 16, s += 16) {
            _mm_store_si128(reinterpret_cast<__m128i*>(d),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(s)));
        }
    }
    copyShort(d, s, n);
}
