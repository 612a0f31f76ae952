// Level 3 variant: built with -msse4.1; the same code as level 2.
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

namespace vp_c {
#include "vp/VpKernelCommon.inl"
#include "vp/VpCopyKernelB.inl"
#include "vp/VpFillKernel.inl"
#include "vp/VpArrayKernels.inl"
#include "vp/VpRayKernels.inl"
#include "vp/VpImageKernels.inl"
}  // namespace vp_c
