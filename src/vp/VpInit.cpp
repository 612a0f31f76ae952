/*
 * Detects the processor, turns its feature mask into the level that vpCpuLevel holds for the
 * dispatch tables, and keeps the thread count and a memoised cache size. vpInit and vpInitForCpu
 * both set the thread count first, then the level and enabled mask through setLevel; vpInitForCpu
 * passes its request through vpClampToProcessor, so no level above the detected one is stored.
 */
#include "vp/VpInit.h"

#include <sched.h>

#include <cstring>
#include <thread>

#include "vp/VpCpu.h"
#include "vp/VpState.h"

std::atomic<int32_t> vpCpuLevel{0};
std::atomic<uint64_t> vpEnabledFeatures{0};
std::atomic<int32_t> vpNumThreads{1};

namespace {

// 1 can mean not computed because computeMaxCacheSize only returns 0, 36 or 37.
std::atomic<int32_t> cacheMemoState{1};  // 1: not computed yet; else the status found
std::atomic<int32_t> cacheMemoBytes{0};

// The processors this process may run on, bounded by what the hardware reports.
int32_t availableProcessors() {
    cpu_set_t set;
    int32_t n = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
    const int32_t hw = static_cast<int32_t>(std::thread::hardware_concurrency());
    // The hardware count replaces the affinity count when affinity could not be read or reports
    // more; if both fail n is 0, vpSetNumThreads rejects it and the previous count stays.
    if (n < 1 || (hw > 0 && hw < n))
        n = hw;
    return n;
}

void setLevel(int32_t level, uint64_t enabled) {
    vpCpuLevel.store(level, std::memory_order_relaxed);
    vpSetEnabledFeatures(enabled);
}

VpStatus computeMaxCacheSize(int32_t* found) {
    *found = 0;
    // Both lookups below run only on a GenuineIntel processor with leaf 2; anything else is a
    // warning with *found 0.
    if (!vpCpuidSupported() || vpMaxCpuidLeaf() < 2 || !vpIsGenuineIntel()) {
        return VpWarnCpuNotSupported;
    }
    if (vpMaxCpuidLeaf() < 4) {
        const int32_t s = vpCacheSizeFromDescriptors(vpCacheDescriptors);
        if (s < 0)
            return VpWarnCacheSizeUnknown;
        *found = s;
        return VpOk;
    }
    int32_t largest = 0;
    for (int32_t sub = 0; sub < 32; ++sub) {
        int32_t r[4];
        vpCpuid(r, 4, sub);
        const uint32_t type = static_cast<uint32_t>(r[0]) & 0x1F;
        if (type == 0)
            break;
        if (type == 2)
            continue;  // instruction cache
        const uint32_t ebx = static_cast<uint32_t>(r[1]);
        const uint32_t ecx = static_cast<uint32_t>(r[2]);
        // Leaf 4 lists one cache per subleaf until type 0; its size is ways x partitions x line
        // size x sets, each field stored minus one: EBX 0x01C0003F with ECX 63 gives 8 x 1 x 64 x
        // 64 = 32768 bytes.
        const uint32_t size =
            ((ebx & 0xFFF) + 1) * (((ebx >> 12) & 0x3FF) + 1) * ((ebx >> 22) + 1) * (ecx + 1);
        if (static_cast<int32_t>(size) > largest)
            largest = static_cast<int32_t>(size);
    }
    if (largest == 0)
        return VpWarnCacheSizeUnknown;
    *found = largest;
    return VpOk;
}

}  // namespace

// Picks the highest level whose defining feature is present and keeps only the bits that level may
// use; a mask with Sse41 and Avx gives level 3 with Avx and Movbe dropped, since 0xCDF keeps Mmx
// to Ssse3, Sse41, Sse42, Aes and Pclmulqdq.
VpLevelChoice vpLevelForFeatures(uint64_t mask) {
    if (mask & VpFeatureSse41)
        return {3, mask & 0xCDF, VpOk};
    if (mask & VpFeatureSsse3)
        return {2, mask & 0x1F, VpOk};
    if (mask & VpFeatureSse3)
        return {1, mask & 0xF, VpOk};
    return {0, mask & 0x7, VpWarnCpuNotSupported};
}

VpLevelChoice vpClampToProcessor(VpLevelChoice requested, uint64_t detected) {
    // A variant that this processor cannot execute would crash on its first instruction: a request
    // above what the processor supports gets what vpInit chooses for it.
    const VpLevelChoice supported = vpLevelForFeatures(detected);
    if (requested.level > supported.level) {
        return {supported.level, supported.enabled, VpWarnCpuNotSupported};
    }
    return requested;
}

VpStatus vpGetCpuFeatures(uint64_t* mask, int32_t regs[4]) {
    // CPUID support is checked before the null test, so a null mask on a processor without CPUID
    // gets a warning, not VpErrNullPointer.
    if (!vpCpuidSupported())
        return VpWarnCpuNotSupported;
    if (mask == nullptr)
        return VpErrNullPointer;
    uint64_t marker;
    std::memcpy(&marker, "getinfoa", sizeof marker);
    const bool custom = *mask == marker;  // read before the mask is overwritten
    uint64_t detected = 0;
    if (!vpDetectCpuFeatures(&detected))
        return VpWarnCpuNotSupported;
    *mask = detected;
    if (regs != nullptr) {
        if (custom) {
            // regs[0] is the leaf and regs[2] the subleaf; the call overwrites all four entries
            // with the result.
            vpCpuid(regs, regs[0], regs[2]);
        } else {
            vpCpuid(regs, 1, 0);
        }
    }
    return VpOk;
}

VpStatus vpInit() {
    vpSetNumThreads(availableProcessors());
    uint64_t mask = 0;
    int32_t regs[4] = {0, 0, 0, 0};
    VpStatus status = vpGetCpuFeatures(&mask, regs);
    if (status != VpOk) {
        // Detection failed: level 0 with Mmx, Sse and Sse2 enabled.
        setLevel(0, 0x7);
    } else {
        const VpLevelChoice choice = vpLevelForFeatures(mask);
        setLevel(choice.level, choice.enabled);
        status = choice.status;
    }
    // Overrides any earlier status, but the level and mask already stored stay.
    if (!vpIsGenuineIntel())
        status = VpWarnNonIntelCpu;
    return status;
}

VpStatus vpInitForCpu(int32_t code) {
    if (code == -1)
        return vpInit();
    // The thread count changes even when the code is then rejected below.
    vpSetNumThreads(availableProcessors());
    VpLevelChoice entry;
    switch (code) {
        case 0:
        case 32:
        case 66:
            entry = {1, 0xF, VpOk};
            break;
        case 33:
        case 34:
        case 36:
        case 67:
            entry = {2, 0x1F, VpOk};
            break;
        case 35:
        case 68:
            entry = {3, 0x5F, VpOk};
            break;
        case 37:
        case 69:
            entry = {3, 0xDF, VpOk};
            break;
        case 38:
        case 71:
            entry = {3, 0xCDF, VpOk};
            break;
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 64:
        case 65:
        case 96:
            return VpWarnCpuNotSupported;  // processors too old for any variant: level unchanged
        default:
            return VpWarnUnknownCpuCode;
    }
    uint64_t mask = 0;
    const bool detected = vpGetCpuFeatures(&mask, nullptr) == VpOk;
    // Every entry asks for level 1 or more, so when detection fails the fallback 0x7 clamps it to
    // level 0 with a warning; code 38 on a processor with SSSE3 but not SSE4.1 gets level 2 and
    // the detected mask & 0x1F.
    const VpLevelChoice choice = vpClampToProcessor(entry, detected ? mask : 0x7);
    setLevel(choice.level, choice.enabled);
    return choice.status;
}

uint64_t vpGetEnabledFeatures() {
    return vpEnabledFeatures.load(std::memory_order_relaxed);
}

VpStatus vpSetEnabledFeatures(uint64_t mask) {
    vpEnabledFeatures.store(mask, std::memory_order_relaxed);
    return VpOk;
}

int32_t vpFeaturesEnabled(uint64_t bits) {
    return (vpGetEnabledFeatures() & bits) == bits ? 1 : 0;
}

VpStatus vpSetNumThreads(int32_t n) {
    if (n < 1)
        return VpErrSize;
    vpNumThreads.store(n, std::memory_order_relaxed);
    return VpOk;
}

VpStatus vpGetNumThreads(int32_t* n) {
    if (n == nullptr)
        return VpErrNullPointer;
    *n = vpGetNumThreads();
    return VpOk;
}

int32_t vpGetNumThreads() {
    return vpNumThreads.load(std::memory_order_relaxed);
}

VpStatus vpGetMaxCacheSize(int32_t* bytes) {
    if (bytes == nullptr)
        return VpErrNullPointer;
    const int32_t state = cacheMemoState.load(std::memory_order_acquire);
    // Two first callers can both compute; they store the same values, and the release store
    // publishes the size to acquiring readers.
    if (state != 1) {
        *bytes = cacheMemoBytes.load(std::memory_order_relaxed);
        return state;
    }
    int32_t found = 0;
    const VpStatus status = computeMaxCacheSize(&found);
    cacheMemoBytes.store(found, std::memory_order_relaxed);
    cacheMemoState.store(status, std::memory_order_release);  // publishes the size stored above
    *bytes = found;
    return status;
}
