#pragma once
// Pointer-of-rows arrays: every row is its own allocation, so a bitmap column or an image row can
// be replaced on its own.
#include <cstddef>

namespace ortex {

// outer pointers, each to inner x elementSize bytes; every element a copy of fill when given.
// Any allocation failure releases everything and gives nullptr.
void** alloc_2d_array(long outer, long inner, size_t elementSize, const void* fill);
void free_2d_array(long outer, long inner, void** array);

void*** alloc_3d_array(long count1, long count2, long count3, size_t elementSize, const void* fill);
void free_3d_array(long count1, long count2, long count3, void*** array);

}  // namespace ortex
