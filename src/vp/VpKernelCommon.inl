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
    for (size_t i = 0; i < n; i += stride) sum += s[i];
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
