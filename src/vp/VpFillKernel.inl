// Fill of n copies of a 32-bit pattern at any byte address (one kernel for every level).
// Included inside the variant's namespace after VpKernelCommon.inl.

inline void fill32(uint32_t p, void* dstv, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dstv);
    const size_t bytes = 4 * n;
    if (bytes < 16) {
        for (size_t i = 0; i < n; ++i)
            copy4(d + 4 * i, &p);
        return;
    }
    const __m128i v = _mm_set1_epi32(static_cast<int>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    unsigned char* const end = d + bytes;
    // From the next 16-byte boundary on, aligned stores of the pattern rotated to that boundary's
    // phase (a destination off a 4-byte boundary gets the same bytes as n single stores).
    unsigned char* a = d + (16 - (reinterpret_cast<uintptr_t>(d) & 15));
    const unsigned shift = 8 * static_cast<unsigned>((a - d) & 3);
    const uint32_t q = shift == 0 ? p : (p >> shift) | (p << (32 - shift));
    const __m128i vq = _mm_set1_epi32(static_cast<int>(q));
    bool stream = false;
    if ((reinterpret_cast<uintptr_t>(d) & 3) != 0 || n > 262144) {
        const size_t cache = static_cast<size_t>(vpStreamingCacheSize());
        stream = cache > 0 && static_cast<size_t>(end - a) > cache;
    }
    if (stream) {
        for (; a + 64 <= end; a += 64) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(a), vq);
            _mm_stream_si128(reinterpret_cast<__m128i*>(a + 16), vq);
            _mm_stream_si128(reinterpret_cast<__m128i*>(a + 32), vq);
            _mm_stream_si128(reinterpret_cast<__m128i*>(a + 48), vq);
        }
        _mm_sfence();
    } else {
        for (; a + 64 <= end; a += 64) {
            _mm_store_si128(reinterpret_cast<__m128i*>(a), vq);
            _mm_store_si128(reinterpret_cast<__m128i*>(a + 16), vq);
            _mm_store_si128(reinterpret_cast<__m128i*>(a + 32), vq);
            _mm_store_si128(reinterpret_cast<__m128i*>(a + 48), vq);
        }
    }
    for (; a + 16 <= end; a += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(a), vq);
    // The last 16 bytes start a whole number of elements after d, so they take p unrotated.
    if (a < end)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(end - 16), v);
}
