#pragma once
// Accessors of the x87 control and status words and of MXCSR, the x87 settings in a portable flag
// layout, and NaN and finiteness tests.

#include "vp/VpTypes.h"

// Portable flags (exception flags and masks, rounding, infinity control, precision).
constexpr uint32_t VpFpInexact = 0x1;
constexpr uint32_t VpFpUnderflow = 0x2;
constexpr uint32_t VpFpOverflow = 0x4;
constexpr uint32_t VpFpZeroDivide = 0x8;
constexpr uint32_t VpFpInvalid = 0x10;
constexpr uint32_t VpFpDenormal = 0x80000;
constexpr uint32_t VpFpRoundingMask = 0x300;
constexpr uint32_t VpFpInfinityControl = 0x40000;
constexpr uint32_t VpFpPrecision53 = 0x10000;
constexpr uint32_t VpFpPrecision24 = 0x20000;
constexpr uint32_t VpFpPrecisionMask = 0x30000;

uint16_t vpGetX87ControlWord();
void vpLoadX87ControlWord(uint16_t value);
uint16_t vpSetX87ControlWord(uint16_t value, uint16_t mask);
uint16_t vpSetX87ControlIfChanged(uint16_t value, uint16_t mask);
uint16_t vpGetX87StatusWord();
uint16_t vpClearX87Status();

uint32_t vpGetMxcsr();
void vpLoadMxcsr(uint32_t value);
uint32_t vpSetMxcsr(uint32_t value, uint32_t mask);
uint32_t vpResetMxcsr();
uint32_t vpSetMxcsrRounding(uint32_t mode);
int32_t vpDazSupported();

uint32_t vpControlFp(uint32_t value, uint32_t mask);
uint32_t vpStatusFp();
uint32_t vpClearFp();

int32_t vpIsNan(double x);
int32_t vpIsFinite(double x);
