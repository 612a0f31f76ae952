// Image-plane primitives of one variant. Included inside the variant's namespace after
// VpKernelCommon.inl.

// Row step of `rowBytes` rounded up to 32 bytes, the block from vpMalloc, and the checks; the
// sizes are computed in 64 bits so that no product can wrap before the int32 limits are tested.
inline void* imageAlloc(int32_t width, int32_t height, int32_t* step, int64_t bytesPerPixel) {
    if (step == nullptr)
        return nullptr;
    if (width < 1 || height < 1) {
        *step = 0;
        return nullptr;
    }
    const int64_t rowStep = (bytesPerPixel * width + 31) & ~static_cast<int64_t>(31);
    if (rowStep > INT32_MAX) {
        *step = 0;  // not representable: no image of this width can exist
        return nullptr;
    }
    *step = static_cast<int32_t>(rowStep);
    const int64_t total = rowStep * height;
    if (total > INT32_MAX)
        return nullptr;
    return vpMalloc(static_cast<int32_t>(total));
}

float* imageAlloc32f3(int32_t width, int32_t height, int32_t* step) {
    return static_cast<float*>(imageAlloc(width, height, step, 12));
}

uint8_t* imageAlloc8u3(int32_t width, int32_t height, int32_t* step) {
    return static_cast<uint8_t*>(imageAlloc(width, height, step, 3));
}

void imageFree(void* image) {
    vpFree(image);
}

// One row: single pixels until dst is 16-byte aligned, then four pixels (48 bytes) per step.
template <bool Stream>
void interleaveRow(const float* s0, const float* s1, const float* s2, float* dst, ptrdiff_t width) {
    ptrdiff_t x = 0;
    for (; x < width && !aligned16(dst + 3 * x); ++x) {
        copy4(dst + 3 * x, s0 + x);
        copy4(dst + 3 * x + 1, s1 + x);
        copy4(dst + 3 * x + 2, s2 + x);
    }
    for (; x + 4 <= width; x += 4) {
        const __m128 a = _mm_loadu_ps(s0 + x), b = _mm_loadu_ps(s1 + x), c = _mm_loadu_ps(s2 + x);
        const __m128 abLo = _mm_unpacklo_ps(a, b);  // a0 b0 a1 b1
        const __m128 abHi = _mm_unpackhi_ps(a, b);  // a2 b2 a3 b3
        const __m128 c0a1 = _mm_shuffle_ps(c, abLo, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 b1c1 = _mm_shuffle_ps(abLo, c, _MM_SHUFFLE(1, 1, 3, 3));
        const __m128 c2a3 = _mm_shuffle_ps(c, abHi, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 b3c3 = _mm_shuffle_ps(abHi, c, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128 out0 = _mm_shuffle_ps(abLo, c0a1, _MM_SHUFFLE(2, 0, 1, 0));  // a0 b0 c0 a1
        const __m128 out1 = _mm_shuffle_ps(b1c1, abHi, _MM_SHUFFLE(1, 0, 2, 0));  // b1 c1 a2 b2
        const __m128 out2 = _mm_shuffle_ps(c2a3, b3c3, _MM_SHUFFLE(2, 0, 2, 0));  // c2 a3 b3 c3
        float* d = dst + 3 * x;
        if (Stream) {
            _mm_stream_ps(d, out0);
            _mm_stream_ps(d + 4, out1);
            _mm_stream_ps(d + 8, out2);
        } else {
            _mm_store_ps(d, out0);
            _mm_store_ps(d + 4, out1);
            _mm_store_ps(d + 8, out2);
        }
    }
    for (; x < width; ++x) {
        copy4(dst + 3 * x, s0 + x);
        copy4(dst + 3 * x + 1, s1 + x);
        copy4(dst + 3 * x + 2, s2 + x);
    }
}

template <bool Stream>
void interleaveRows(const float* const src[3], ptrdiff_t srcStep, float* dst, ptrdiff_t dstStep,
                    ptrdiff_t width, ptrdiff_t height) {
    const unsigned char* s0 = reinterpret_cast<const unsigned char*>(src[0]);
    const unsigned char* s1 = reinterpret_cast<const unsigned char*>(src[1]);
    const unsigned char* s2 = reinterpret_cast<const unsigned char*>(src[2]);
    unsigned char* d = reinterpret_cast<unsigned char*>(dst);
    for (ptrdiff_t y = 0; y < height; ++y) {
        interleaveRow<Stream>(reinterpret_cast<const float*>(s0 + y * srcStep),
                              reinterpret_cast<const float*>(s1 + y * srcStep),
                              reinterpret_cast<const float*>(s2 + y * srcStep),
                              reinterpret_cast<float*>(d + y * dstStep), width);
    }
    if (Stream)
        _mm_sfence();
}

VpStatus copyPlanarToInterleaved32f3(const float* const src[3], int32_t srcStep, float* dst, int32_t dstStep,
                                     VpSize size) {
    if (src == nullptr || dst == nullptr || src[0] == nullptr || src[1] == nullptr || src[2] == nullptr) {
        return VpErrNullPointer;
    }
    if (size.width < 1 || size.height < 1)
        return VpErrSize;
    ptrdiff_t width = size.width, height = size.height;
    if (static_cast<int64_t>(dstStep) == 3 * static_cast<int64_t>(srcStep) &&
        static_cast<int64_t>(srcStep) == 4 * static_cast<int64_t>(width)) {
        width *= height;  // rows follow each other without gaps: one long row
        height = 1;
    }
    const int64_t bytes = 24 * static_cast<int64_t>(size.width) * size.height;
    bool stream = false;
    if (bytes > 524288) {
        int32_t cache = 0;
        stream = vpGetMaxCacheSize(&cache) == VpOk && bytes >= cache;
    }
    if (stream) {
        interleaveRows<true>(src, srcStep, dst, dstStep, width, height);
    } else {
        interleaveRows<false>(src, srcStep, dst, dstStep, width, height);
    }
    return VpOk;
}
