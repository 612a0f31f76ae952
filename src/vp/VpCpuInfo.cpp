/*
 * Reads processor identification through CPUID leaf 1, and leaf 2 when the processor reports it,
 * into a VpCpuInfo record, and answers one-bit feature tests. Each vpHas test runs CPUID leaf 1
 * again rather than caching it, so every call costs one CPUID. Without CPUID, leaf1 yields
 * all-zero registers, so every test and every leaf-1 feature field reads 0.
 */
#include "vp/VpCpuInfo.h"

#include <x86intrin.h>

#include "vp/VpCpu.h"

namespace {

// Raw leaf-1 registers, all zero when CPUID is unavailable.
struct Leaf1 {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

Leaf1 leaf1() {
    Leaf1 l;
    if (!vpCpuidSupported())
        return l;
    int32_t r[4];
    vpCpuid(r, 1, 0);
    l.eax = static_cast<uint32_t>(r[0]);
    l.ebx = static_cast<uint32_t>(r[1]);
    l.ecx = static_cast<uint32_t>(r[2]);
    l.edx = static_cast<uint32_t>(r[3]);
    return l;
}

int32_t bit(uint32_t reg, int n) {
    return static_cast<int32_t>((reg >> n) & 1u);
}

// Needs both EDX bit 28 and a logical-processor count above 1 in EBX bits 16-23; for EBX
// 0x00100800 the count is 0x10 = 16, so with bit 28 set the result is 1.
int32_t hyperThreading(const Leaf1& l) {
    return bit(l.edx, 28) && ((l.ebx >> 16) & 0xFF) > 1 ? 1 : 0;
}

}  // namespace

VpStatus vpGetCpuInfo(VpCpuInfo* info) {
    if (info == nullptr)
        return VpErrNullPointer;
    const Leaf1 l = leaf1();
    // Stays all zero when leaf 2 is out of range, so leaf2Eax and leaf2Edx then read 0.
    int32_t leaf2[4] = {0, 0, 0, 0};
    if (vpCpuidSupported() && vpMaxCpuidLeaf() >= 2)
        vpCpuid(leaf2, 2, 0);
    // The base fields are stored raw, not combined with the extended ones: EAX 0x000306A9 gives
    // stepping 9, model 0xA, family 6, extended model 3 and extended family 0.
    info->family = static_cast<int32_t>((l.eax >> 8) & 0xF);
    info->stepping = static_cast<int32_t>(l.eax & 0xF);
    info->model = static_cast<int32_t>((l.eax >> 4) & 0xF);
    info->processorType = static_cast<int32_t>((l.eax >> 12) & 0x3);
    info->leaf1Edx = static_cast<int32_t>(l.edx);
    info->leaf2Eax = leaf2[0];
    info->leaf2Edx = leaf2[3];
    info->mmx = bit(l.edx, 23);
    info->sse = bit(l.edx, 25);
    info->sse2 = bit(l.edx, 26);
    info->hyperThreading = hyperThreading(l);
    info->sse3 = bit(l.ecx, 0);
    info->intel64 = vpHasIntel64();
    info->ssse3 = bit(l.ecx, 9);
    info->coresPerPackage = vpCoresPerPackage();
    info->sse41 = bit(l.ecx, 19);
    info->sse42 = bit(l.ecx, 20);
    info->extendedFamily = static_cast<int32_t>((l.eax >> 20) & 0xFF);
    info->extendedModel = static_cast<int32_t>((l.eax >> 16) & 0xF);
    info->movbe = bit(l.ecx, 22);
    info->avx = bit(l.ecx, 28);
    info->osxsave = bit(l.ecx, 27);
    return VpOk;
}

uint64_t vpReadTsc() {
    return __rdtsc();
}

int32_t vpHasTsc() {
    return bit(leaf1().edx, 4);
}
int32_t vpHasMmx() {
    return bit(leaf1().edx, 23);
}
int32_t vpHasSse() {
    return bit(leaf1().edx, 25);
}
int32_t vpHasSse2() {
    return bit(leaf1().edx, 26);
}
int32_t vpHasHyperThreading() {
    return hyperThreading(leaf1());
}
int32_t vpHasSse3() {
    return bit(leaf1().ecx, 0);
}
int32_t vpHasSsse3() {
    return bit(leaf1().ecx, 9);
}
int32_t vpHasSse41() {
    return bit(leaf1().ecx, 19);
}
int32_t vpHasSse42() {
    return bit(leaf1().ecx, 20);
}
int32_t vpHasMovbe() {
    return bit(leaf1().ecx, 22);
}

// Leaf 0x80000000 reports the highest extended leaf; leaf 0x80000001 is queried only when it
// exists, and its EDX bit 29 is the answer.
int32_t vpHasIntel64() {
    if (!vpCpuidSupported())
        return 0;
    int32_t r[4];
    vpCpuid(r, static_cast<int32_t>(0x80000000u), 0);
    if (static_cast<uint32_t>(r[0]) < 0x80000001u)
        return 0;
    vpCpuid(r, static_cast<int32_t>(0x80000001u), 0);
    return bit(static_cast<uint32_t>(r[3]), 29);
}
