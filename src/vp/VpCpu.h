#pragma once
// Low-level processor queries behind detection and the cache-size lookups.

#include "vp/VpTypes.h"

int32_t vpCpuidSupported();
void vpCpuid(int32_t out[4], int32_t leaf, int32_t subleaf);  // EAX, EBX, ECX, EDX
int32_t vpMaxCpuidLeaf();
int32_t vpIsGenuineIntel();
int32_t vpAvxUsable();
int32_t vpCoresPerPackage();

// Returns 1 and stores the feature mask (memoised after the first call), or 0 when impossible.
int32_t vpDetectCpuFeatures(uint64_t* mask);

// One entry of a cache-descriptor table; code 0 ends a table.
struct VpCacheDescriptor {
    int32_t code;
    int32_t bytes;
};

// The descriptor codes of CPUID leaf 2 that name a data or unified cache, largest first.
extern const VpCacheDescriptor vpCacheDescriptors[];

// Size of the first table entry named by the descriptors of CPUID leaf 2, or -1.
int32_t vpCacheSizeFromDescriptors(const VpCacheDescriptor* table);
