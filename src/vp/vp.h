#pragma once
// The vector-primitive library: plain functions with the vp prefix that return VpStatus. Every
// dispatched primitive runs the variant of the process-wide processor level set by vpInit; all
// variants give bit-identical results.

#include "vp/VpArray.h"
#include "vp/VpCpu.h"
#include "vp/VpCpuInfo.h"
#include "vp/VpFpEnv.h"
#include "vp/VpImage.h"
#include "vp/VpInit.h"
#include "vp/VpMemory.h"
#include "vp/VpRays.h"
#include "vp/VpTypes.h"
