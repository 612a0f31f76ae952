#pragma once
// 32-byte-aligned allocation.

#include "vp/VpTypes.h"

void* vpMalloc(int32_t bytes);  // null for bytes < 1 or when out of memory
void vpFree(void* p);           // only blocks from vpMalloc; null does nothing
