#pragma once
// Process-wide state of the vector-primitive library (internal). Every writer stores the same
// values on one machine, so relaxed atomics suffice.

#include <atomic>

#include "vp/VpTypes.h"

// 0..3, selects the variant of every primitive; hidden, so that a dispatch costs one load.
extern std::atomic<int32_t> vpCpuLevel __attribute__((visibility("hidden")));
extern std::atomic<uint64_t> vpEnabledFeatures;  // mask enabled by the last initialisation
extern std::atomic<int32_t> vpNumThreads;

// The level, enabled mask and status that vpInit chooses for a detected feature mask.
struct VpLevelChoice {
    int32_t level;
    uint64_t enabled;
    VpStatus status;
};
VpLevelChoice vpLevelForFeatures(uint64_t mask);

// `requested` when the processor with the detected feature mask supports its level, else the
// choice for that mask with VpWarnCpuNotSupported.
VpLevelChoice vpClampToProcessor(VpLevelChoice requested, uint64_t detected);

// Largest cache named by the descriptors of CPUID leaf 2, looked up among caches of 512 KiB and
// more on a "GenuineIntel" processor; 0 when none. The copy and fill kernels use it to decide on
// non-temporal stores. Memoised.
int32_t vpStreamingCacheSize();
