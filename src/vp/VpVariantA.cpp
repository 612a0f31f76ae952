// Baseline variant (levels 0 and 1): built for plain x86-64 (SSE2).
// The kernels use intrinsics and builtins only: no inline library code that the linker could
// share with a translation unit built for another level.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "vp/VpCpu.h"
#include "vp/VpInit.h"
#include "vp/VpMemory.h"
#include "vp/VpState.h"
#include "vp/VpVariant.h"

namespace vp_a {
#include "vp/VpKernelCommon.inl"
#include "vp/VpCopyKernelA.inl"
#include "vp/VpFillKernel.inl"
#include "vp/VpArrayKernels.inl"
#include "vp/VpRayKernels.inl"
#include "vp/VpImageKernels.inl"
}  // namespace vp_a
