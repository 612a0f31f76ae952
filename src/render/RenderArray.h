#pragma once

// The arrays that a scene build fills (per-vertex positions, normals and texture coordinates,
// per-triangle material words and texel densities): left unset until written and kept on huge
// pages (base/LargeArrayAllocator says why). A model of many small meshes has many small arrays,
// so small ones share regions of huge pages.

#include "base/LargeArrayAllocator.h"

#include <vector>

template <class T>
using RenderArrayAllocator = LargeArrayAllocator<T, SharedRegionBlocks>;

template <class T>
using RenderArray = std::vector<T, RenderArrayAllocator<T>>;
