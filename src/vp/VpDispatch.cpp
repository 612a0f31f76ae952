// Entry points of the dispatched primitives: each reads the process-wide level and jumps to the
// variant of its table (levels 0 and 1 share the baseline variant).

#include "vp/VpArray.h"
#include "vp/VpImage.h"
#include "vp/VpRays.h"
#include "vp/VpState.h"
#include "vp/VpVariant.h"

namespace {

// Four entries indexed by the level masked with 3, so any stored level stays inside the table; the
// relaxed load gives each call one snapshot of the level, and a level changed by a concurrent
// initialisation takes effect on a later call.
template <typename F>
struct Variants {
    F table[4];
    F operator()() const { return table[vpCpuLevel.load(std::memory_order_relaxed) & 3]; }
};

// The decltype takes the baseline's pointer type, so a vp_b or vp_c declaration with a different
// signature fails to compile; constexpr makes each table a constant, filled before any dynamic
// initialisation could call a primitive.
#define VP_VARIANTS(name)                                                                                    \
    constexpr Variants<decltype(&vp_a::name)> name{{vp_a::name, vp_a::name, vp_b::name, vp_c::name}};

// One table per dispatched primitive; a primitive missing from any of the three namespaces fails
// to compile here.
VP_VARIANTS(copy32f)
VP_VARIANTS(copy32s)
VP_VARIANTS(set32f)
VP_VARIANTS(set32s)
VP_VARIANTS(castEyeRays)
VP_VARIANTS(dotMasked3f)
VP_VARIANTS(reflectRays)
VP_VARIANTS(castShadowRays)
VP_VARIANTS(imageAlloc32f3)
VP_VARIANTS(imageAlloc8u3)
VP_VARIANTS(imageFree)
VP_VARIANTS(copyPlanarToInterleaved32f3)

#undef VP_VARIANTS

}  // namespace

// copy32f() only selects the function pointer for the current level; the second call runs it with
// the caller's arguments unchanged.
VpStatus vpCopy32f(const float* src, float* dst, int32_t length) {
    return copy32f()(src, dst, length);
}

VpStatus vpCopy32s(const int32_t* src, int32_t* dst, int32_t length) {
    return copy32s()(src, dst, length);
}

VpStatus vpSet32f(float value, float* dst, int32_t length) {
    return set32f()(value, dst, length);
}

VpStatus vpSet32s(int32_t value, int32_t* dst, int32_t length) {
    return set32s()(value, dst, length);
}

VpStatus vpCastEyeRays(const float corner[3], const float xStep[3], const float yStep[3], int32_t blockX,
                       int32_t blockY, VpSize blockSize, float* const dir[3], VpSize size) {
    return castEyeRays()(corner, xStep, yStep, blockX, blockY, blockSize, dir, size);
}

VpStatus vpDotMasked3f(const float* const a[3], const float* const b[3], const int32_t* mask, float* out,
                       int32_t length) {
    return dotMasked3f()(a, b, mask, out, length);
}

VpStatus vpReflectRays(const float* const d[3], const int32_t* mask, const float* const n[3],
                       float* const r[3], int32_t length) {
    return reflectRays()(d, mask, n, r, length);
}

VpStatus vpCastShadowRays(const float light[3], const float* side, const float* const n[3],
                          const float* const hit[3], int32_t* mask, float* proj, float* const dir[3],
                          int32_t length) {
    return castShadowRays()(light, side, n, hit, mask, proj, dir, length);
}

// Returns whatever the selected variant returns, including null on failure, with no status of its
// own.
float* vpImageAlloc32f3(int32_t width, int32_t height, int32_t* step) {
    return imageAlloc32f3()(width, height, step);
}

uint8_t* vpImageAlloc8u3(int32_t width, int32_t height, int32_t* step) {
    return imageAlloc8u3()(width, height, step);
}

void vpImageFree(void* image) {
    imageFree()(image);
}

VpStatus vpCopyPlanarToInterleaved32f3(const float* const src[3], int32_t srcStep, float* dst,
                                       int32_t dstStep, VpSize size) {
    return copyPlanarToInterleaved32f3()(src, srcStep, dst, dstStep, size);
}
