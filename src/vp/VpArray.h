#pragma once
// Copy and fill of 32-bit arrays. Source and destination must not overlap.

#include "vp/VpTypes.h"

VpStatus vpCopy32f(const float* src, float* dst, int32_t length);
VpStatus vpCopy32s(const int32_t* src, int32_t* dst, int32_t length);
VpStatus vpSet32f(float value, float* dst, int32_t length);
VpStatus vpSet32s(int32_t value, int32_t* dst, int32_t length);
