/*
 * Reads processor identification through CPUID and XGETBV. It reports the vendor, the highest
 * leaf, cores per package, a bit mask of instruction-set features, and a cache size found by
 * matching leaf 2 descriptor bytes against a size table. vpDetectCpuFeatures keeps its mask after
 * the first completed call and returns the kept mask afterwards. vpStreamingCacheSize computes its
 * value once per process. The build stops on any target other than x86-64, which is why
 * vpCpuidSupported returns 1.
 */
#include "vp/VpCpu.h"

#include <cpuid.h>

#include <atomic>
#include <cstring>

#include "vp/VpState.h"

#if !defined(__x86_64__)
#error "the vector primitives need an x86-64 processor"
#endif

namespace {

// Filled by the first completed vpDetectCpuFeatures call; later calls return the stored mask
// without running CPUID again.
std::atomic<uint64_t> featureMemoMask{0};
std::atomic<int32_t> featureMemoDone{0};

// Reads extended control register 0; vpAvxUsable needs both bit 1 (SSE state) and bit 2 (AVX
// state) set by the operating system.
uint32_t xgetbv0() {
    uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return eax;
}

// Leaf 2 descriptor bytes; returns their count (0 when leaf 2 does not report a single round).
int leaf2Descriptors(uint8_t out[15]) {
    int32_t r[4];
    vpCpuid(r, 2, 0);
    // The low byte of eax is the number of leaf 2 calls needed. Only the single-call case is
    // decoded, and that byte is skipped below because it is not a descriptor. This leaves at most
    // 15 descriptor bytes.
    if ((r[0] & 0xFF) != 1)
        return 0;
    int count = 0;
    for (int k = 0; k < 4; ++k) {
        uint32_t v = static_cast<uint32_t>(r[k]);
        if (v & 0x80000000u)
            v = 0;  // register holds no descriptors
        if (v == 0)
            continue;
        for (int b = k == 0 ? 1 : 0; b < 4; ++b)
            out[count++] = static_cast<uint8_t>(v >> (8 * b));
    }
    return count;
}

int32_t lookupDescriptors(const VpCacheDescriptor* table, int32_t smallest) {
    uint8_t bytes[15];
    const int count = leaf2Descriptors(bytes);
    if (count == 0)
        return -1;
    // The scan stops at the zero-code sentinel or at the first entry smaller than smallest, so the
    // table must be sorted largest first. The result is then the largest size whose code the
    // processor reports, or -1.
    for (const VpCacheDescriptor* e = table; e->code != 0 && e->bytes >= smallest; ++e) {
        for (int i = 0; i < count; ++i) {
            if (bytes[i] == e->code)
                return e->bytes;
        }
    }
    return -1;
}

}  // namespace

constexpr int32_t KiB = 1024;
constexpr int32_t MiB = 1024 * 1024;

// Entries run from largest to smallest size and end with a zero code, as lookupDescriptors
// requires.
const VpCacheDescriptor vpCacheDescriptors[] = {
    {0xEC, 24 * MiB},  {0xEB, 18 * MiB},  {0x4D, 16 * MiB},  {0xEA, 12 * MiB},
    {0x4C, 12 * MiB},  {0xE4, 8 * MiB},   {0xDE, 8 * MiB},   {0x4B, 8 * MiB},
    {0x47, 8 * MiB},   {0x4E, 6 * MiB},   {0x4A, 6 * MiB},   {0xE3, 4 * MiB},
    {0xDD, 4 * MiB},   {0xD8, 4 * MiB},   {0x49, 4 * MiB},   {0x29, 4 * MiB},
    {0x46, 4 * MiB},   {0x48, 3 * MiB},   {0xE2, 2 * MiB},   {0xDC, 2 * MiB},
    {0xD7, 2 * MiB},   {0xD2, 2 * MiB},   {0x25, 2 * MiB},   {0x7D, 2 * MiB},
    {0x85, 2 * MiB},   {0x45, 2 * MiB},   {0xD6, 1 * MiB},   {0xD1, 1 * MiB},
    {0x23, 1 * MiB},   {0x87, 1 * MiB},   {0x7C, 1 * MiB},   {0x78, 1 * MiB},
    {0x84, 1 * MiB},   {0x44, 1 * MiB},   {0xD0, 512 * KiB}, {0x22, 512 * KiB},
    {0x7B, 512 * KiB}, {0x80, 512 * KiB}, {0x86, 512 * KiB}, {0x3E, 512 * KiB},
    {0x7F, 512 * KiB}, {0x83, 512 * KiB}, {0x43, 512 * KiB}, {0x3D, 384 * KiB},
    {0x21, 256 * KiB}, {0x7A, 256 * KiB}, {0x82, 256 * KiB}, {0x3C, 256 * KiB},
    {0x3F, 256 * KiB}, {0x42, 256 * KiB}, {0x3A, 192 * KiB}, {0x79, 128 * KiB},
    {0x39, 128 * KiB}, {0x3B, 128 * KiB}, {0x41, 128 * KiB}, {0, 0}};

int32_t vpCpuidSupported() {
    return 1;  // always present on x86-64
}

void vpCpuid(int32_t out[4], int32_t leaf, int32_t subleaf) {
    if (out == nullptr)
        return;
    unsigned a, b, c, d;
    __cpuid_count(static_cast<unsigned>(leaf), static_cast<unsigned>(subleaf), a, b, c, d);
    out[0] = static_cast<int32_t>(a);
    out[1] = static_cast<int32_t>(b);
    out[2] = static_cast<int32_t>(c);
    out[3] = static_cast<int32_t>(d);
}

int32_t vpMaxCpuidLeaf() {
    if (!vpCpuidSupported())
        return 0;
    int32_t r[4];
    vpCpuid(r, 0, 0);
    return r[0];
}

int32_t vpIsGenuineIntel() {
    if (!vpCpuidSupported())
        return 0;
    int32_t r[4];
    vpCpuid(r, 0, 0);
    char vendor[12];
    // The vendor string is spread over ebx, edx and ecx, in that order.
    std::memcpy(vendor, &r[1], 4);
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    return std::memcmp(vendor, "GenuineIntel", 12) == 0 ? 1 : 0;
}

int32_t vpAvxUsable() {
    if (!vpCpuidSupported())
        return 0;
    int32_t r[4];
    vpCpuid(r, 1, 0);
    const uint32_t ecx = static_cast<uint32_t>(r[2]);
    // Bit 27 of leaf 1 ecx is OSXSAVE and bit 28 is AVX.
    const uint32_t osxsaveAvx = (1u << 27) | (1u << 28);
    // XGETBV exists only when the OS enabled XSAVE (OSXSAVE); testing first avoids a fault.
    if ((ecx & osxsaveAvx) != osxsaveAvx)
        return 0;
    return (xgetbv0() & 0x6) == 0x6 ? 1 : 0;
}

int32_t vpCoresPerPackage() {
    if (!vpCpuidSupported() || vpMaxCpuidLeaf() < 4)
        return 1;
    int32_t r[4];
    vpCpuid(r, 4, 0);
    // Bits 26 to 31 of leaf 4 eax hold the count minus one, so a field of 7 gives 8.
    return static_cast<int32_t>(static_cast<uint32_t>(r[0]) >> 26) + 1;
}

int32_t vpDetectCpuFeatures(uint64_t* mask) {
    if (mask == nullptr)
        return 0;
    if (featureMemoDone.load(std::memory_order_relaxed)) {
        *mask = featureMemoMask.load(std::memory_order_relaxed);
        return 1;
    }
    if (!vpCpuidSupported())
        return 0;
    int32_t r[4];
    vpCpuid(r, 1, 0);
    const uint32_t eax = static_cast<uint32_t>(r[0]);
    const uint32_t ecx = static_cast<uint32_t>(r[2]);
    const uint32_t edx = static_cast<uint32_t>(r[3]);
    auto bit = [](uint32_t reg, int n) { return ((reg >> n) & 1u) != 0; };
    uint64_t m = 0;
    if (bit(edx, 23))
        m |= VpFeatureMmx;
    if (bit(edx, 25))
        m |= VpFeatureSse;
    if (bit(edx, 26))
        m |= VpFeatureSse2;
    if (bit(ecx, 0))
        m |= VpFeatureSse3;
    if (bit(ecx, 9))
        m |= VpFeatureSsse3;
    if (bit(ecx, 22))
        m |= VpFeatureMovbe;
    if (bit(ecx, 19))
        m |= VpFeatureSse41;
    if (bit(ecx, 20))
        m |= VpFeatureSse42;
    if (bit(ecx, 28))
        m |= VpFeatureAvx;
    // VpFeatureAvx reflects only the processor bit; VpFeatureAvxOsSaved also needs the operating
    // system to save AVX state.
    if (bit(ecx, 27) && bit(ecx, 28) && vpAvxUsable())
        m |= VpFeatureAvxOsSaved;
    if (bit(ecx, 25))
        m |= VpFeatureAes;
    if (bit(ecx, 1))
        m |= VpFeaturePclmulqdq;
    if (((eax >> 8) & 0xF) == 11) {
        int32_t ext[4];
        vpCpuid(ext, 0x20000001, 0);
        if (bit(static_cast<uint32_t>(ext[3]), 1))
            m |= VpFeatureFamily11Ext;
    }
    if (bit(ecx, 30))
        m |= VpFeatureRdrand;
    if (bit(ecx, 29))
        m |= VpFeatureF16c;
    featureMemoMask.store(m, std::memory_order_relaxed);
    featureMemoDone.store(1, std::memory_order_relaxed);
    *mask = m;
    return 1;
}

int32_t vpCacheSizeFromDescriptors(const VpCacheDescriptor* table) {
    if (table == nullptr)
        return -1;
    // Passing 0 as the smallest size lets the whole table be scanned.
    return lookupDescriptors(table, 0);
}

int32_t vpStreamingCacheSize() {
    static const int32_t size = [] {
        if (!vpCpuidSupported() || vpMaxCpuidLeaf() < 2 || !vpIsGenuineIntel())
            return 0;
        // Only entries of at least 512 KiB are considered. The size is 0 on other vendors, without
        // leaf 2, or when no entry matches. The static initialisation runs once, even with
        // concurrent first callers.
        const int32_t s = lookupDescriptors(vpCacheDescriptors, 512 * KiB);
        return s > 0 ? s : 0;
    }();
    return size;
}
