// The bake's large arrays (the ray scene's, the lighting's atlas-sized buffers) are written in
// full right after they are sized; base/LargeArrayAllocator says why they are kept on huge pages
// and left unset until written.
#pragma once

#include "base/LargeArrayAllocator.h"

#include <vector>

namespace lmgen {

template <class T>
using HugePageAllocator = LargeArrayAllocator<T, HeapBlocks>;

template <class T>
using UninitialisedVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace lmgen
