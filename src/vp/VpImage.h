#pragma once
// Interleaved three-channel images with rows padded to 32 bytes, and the copy of three float
// planes into such an image.

#include "vp/VpTypes.h"

// Blocks of *step * height bytes, 32-byte aligned; null (and *step 0 for a size below 1) on error.
float* vpImageAlloc32f3(int32_t width, int32_t height, int32_t* step);
uint8_t* vpImageAlloc8u3(int32_t width, int32_t height, int32_t* step);
void vpImageFree(void* image);

// dst pixel (x, y) = (src[0], src[1], src[2]) at (x, y); steps in bytes, shared by the planes.
VpStatus vpCopyPlanarToInterleaved32f3(const float* const src[3], int32_t srcStep, float* dst,
                                       int32_t dstStep, VpSize size);
