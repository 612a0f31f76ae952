/*
 * Declares the processor identification record filled by vpGetCpuInfo, one-bit feature tests that
 * each return 0 or 1, and the time-stamp counter read.
 */
#pragma once
// Processor identification record, one-bit feature tests and the time-stamp counter.

#include "vp/VpTypes.h"

// Every feature field holds 0 or 1; the leaf fields hold raw CPUID registers reinterpreted as
// signed.
struct VpCpuInfo {
    int32_t family;
    int32_t stepping;
    int32_t model;
    int32_t processorType;
    int32_t leaf1Edx;
    int32_t leaf2Eax;
    int32_t leaf2Edx;
    int32_t mmx;
    int32_t sse;
    int32_t sse2;
    int32_t hyperThreading;
    int32_t sse3;
    int32_t intel64;
    int32_t ssse3;
    int32_t coresPerPackage;
    int32_t sse41;
    int32_t sse42;
    int32_t extendedFamily;
    int32_t extendedModel;
    int32_t movbe;
    int32_t avx;
    int32_t osxsave;
};

VpStatus vpGetCpuInfo(VpCpuInfo* info);  // -8 for a null record
uint64_t vpReadTsc();

int32_t vpHasTsc();
int32_t vpHasMmx();
int32_t vpHasSse();
int32_t vpHasSse2();
int32_t vpHasHyperThreading();
int32_t vpHasSse3();
int32_t vpHasIntel64();
int32_t vpHasSsse3();
int32_t vpHasSse41();
int32_t vpHasSse42();
int32_t vpHasMovbe();
