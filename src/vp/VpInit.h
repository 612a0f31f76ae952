#pragma once
// Processor detection, the process-wide level that selects the variant of every dispatched
// primitive, and the library's settings.

#include "vp/VpTypes.h"

// Detects the processor and stores the level, the enabled feature mask and the thread count.
// Returns 0, VpWarnCpuNotSupported (no SSE3: level 0) or VpWarnNonIntelCpu.
VpStatus vpInit();

// Sets the thread count as vpInit does, then the level and mask of a known processor code; -1 runs
// vpInit. A code asking for more than this processor supports is clamped to what it supports (and
// returns VpWarnCpuNotSupported): a variant the processor cannot execute is never selected.
VpStatus vpInitForCpu(int32_t code);

// Stores the detected feature mask in *mask; regs (may be null) receives EAX, EBX, ECX, EDX of
// CPUID leaf 1, or of leaf regs[0] / subleaf regs[2] when *mask held the bytes "getinfoa".
VpStatus vpGetCpuFeatures(uint64_t* mask, int32_t regs[4]);

uint64_t vpGetEnabledFeatures();
VpStatus vpSetEnabledFeatures(uint64_t mask);
int32_t vpFeaturesEnabled(uint64_t bits);  // 1 when every bit of bits is enabled

VpStatus vpSetNumThreads(int32_t n);
VpStatus vpGetNumThreads(int32_t* n);
int32_t vpGetNumThreads();

// Largest data or unified cache in bytes; computed once per process.
VpStatus vpGetMaxCacheSize(int32_t* bytes);
