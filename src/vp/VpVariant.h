/*
 * Declares the same set of primitive functions in three namespaces, whose addresses the dispatcher
 * puts into its per-primitive tables. The definitions come from translation units that include
 * shared kernel files inside their own namespace, each compiled for a different instruction set,
 * so the namespaces keep same-named functions apart at link time.
 */
#pragma once
// The processor-specific variants behind the dispatched primitives (internal): vp_a for levels 0
// and 1 (baseline x86-64), vp_b for level 2 (SSSE3), vp_c for level 3 (SSE4.1). All three give
// bit-identical results.

#include "vp/VpTypes.h"

// One macro writes all three declaration sets, so a signature changed here changes every variant
// at once, and the dispatch tables then require the three to match.
#define VP_DECLARE_VARIANT(ns)                                                                               \
    namespace ns {                                                                                           \
    VpStatus copy32f(const float* src, float* dst, int32_t length);                                          \
    VpStatus copy32s(const int32_t* src, int32_t* dst, int32_t length);                                      \
    VpStatus set32f(float value, float* dst, int32_t length);                                                \
    VpStatus set32s(int32_t value, int32_t* dst, int32_t length);                                            \
    VpStatus castEyeRays(const float corner[3], const float xStep[3], const float yStep[3], int32_t blockX,  \
                         int32_t blockY, VpSize blockSize, float* const dir[3], VpSize size);                \
    VpStatus dotMasked3f(const float* const a[3], const float* const b[3], const int32_t* mask, float* out,  \
                         int32_t length);                                                                    \
    VpStatus reflectRays(const float* const d[3], const int32_t* mask, const float* const n[3],              \
                         float* const r[3], int32_t length);                                                 \
    VpStatus castShadowRays(const float light[3], const float* side, const float* const n[3],                \
                            const float* const hit[3], int32_t* mask, float* proj, float* const dir[3],      \
                            int32_t length);                                                                 \
    float* imageAlloc32f3(int32_t width, int32_t height, int32_t* step);                                     \
    uint8_t* imageAlloc8u3(int32_t width, int32_t height, int32_t* step);                                    \
    void imageFree(void* image);                                                                             \
    VpStatus copyPlanarToInterleaved32f3(const float* const src[3], int32_t srcStep, float* dst,             \
                                         int32_t dstStep, VpSize size);                                      \
    }

// Each namespace must define every declared function, since the dispatch tables take the address
// of all of them.
VP_DECLARE_VARIANT(vp_a)
VP_DECLARE_VARIANT(vp_b)
VP_DECLARE_VARIANT(vp_c)

#undef VP_DECLARE_VARIANT
