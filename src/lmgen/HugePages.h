// The bake's large arrays (the ray scene's, the atlas-sized buffers, the maps handed over) are
// written in full right after they are allocated; base/LargeArrayAllocator says why they are kept
// on huge pages and left unset until written.
#pragma once

#include "base/LargeArrayAllocator.h"

#include <vector>

namespace lmgen {

template <class T>
using HugePageAllocator = LargeArrayAllocator<T, HeapBlocks>;

template <class T>
using UninitialisedVector = std::vector<T, HugePageAllocator<T>>;

// Sizes a vector of the standard allocator to n elements of value, its storage advised for huge
// pages before the first write (for arrays whose type callers fix).
template <class T>
void AssignOnHugePages(std::vector<T>& v, size_t n, const T& value) {
    std::vector<T>().swap(v);
    v.reserve(n);
    AdviseHugePages(v.data(), n * sizeof(T));
    v.assign(n, value);
}

}  // namespace lmgen
