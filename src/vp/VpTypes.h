#pragma once
// Status codes, sizes and feature bits shared by every vector primitive.

#include <cstdint>

// Negative values are errors (nothing was done), positive values warnings.
typedef int32_t VpStatus;

constexpr VpStatus VpOk = 0;
constexpr VpStatus VpErrSize = -6;         // a length, width, height or thread count below 1
constexpr VpStatus VpErrNullPointer = -8;  // a required pointer is null
constexpr VpStatus VpWarnNonIntelCpu = 20;
constexpr VpStatus VpWarnUnknownCpuCode = 21;
constexpr VpStatus VpWarnCpuNotSupported = 36;
constexpr VpStatus VpWarnCacheSizeUnknown = 37;

struct VpSize {
    int32_t width;
    int32_t height;
};

// Bits of the feature mask built from CPUID leaf 1.
constexpr uint64_t VpFeatureMmx = 0x1;
constexpr uint64_t VpFeatureSse = 0x2;
constexpr uint64_t VpFeatureSse2 = 0x4;
constexpr uint64_t VpFeatureSse3 = 0x8;
constexpr uint64_t VpFeatureSsse3 = 0x10;
constexpr uint64_t VpFeatureMovbe = 0x20;
constexpr uint64_t VpFeatureSse41 = 0x40;
constexpr uint64_t VpFeatureSse42 = 0x80;
constexpr uint64_t VpFeatureAvx = 0x100;
constexpr uint64_t VpFeatureAvxOsSaved = 0x200;  // AVX present and its state saved by the OS
constexpr uint64_t VpFeatureAes = 0x400;
constexpr uint64_t VpFeaturePclmulqdq = 0x800;
constexpr uint64_t VpFeatureFamily11Ext = 0x1000;
constexpr uint64_t VpFeatureRdrand = 0x2000;
constexpr uint64_t VpFeatureF16c = 0x4000;
