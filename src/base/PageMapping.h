// Anonymous memory mapped on its own, for large arrays that want an aligned start and transparent
// huge pages: every first write of a small page is a fault, and on a virtual machine the faults can
// cost more than the writes (170 MiB took a second to touch on one core). Huge pages cut the faults
// 512-fold.
#pragma once

#include <cstddef>
#include <vector>

class WorkerPool;

inline constexpr size_t kHugePageBytes = size_t(2) << 20;

// `bytes` of zeroed memory, rounded up to whole pages, starting at a multiple of `alignment` (a power
// of two, at least a page); advised for transparent huge pages from 2 MiB up. Throws std::bad_alloc.
void* MapAlignedPages(size_t bytes, size_t alignment);

// Gives back what MapAlignedPages(bytes, ...) returned; null is ignored.
void UnmapAlignedPages(void* data, size_t bytes);

// A hint that the whole pages within [data, data + bytes) be backed by transparent huge pages, from
// 2 MiB up; without effect where the kernel offers none.
void AdviseHugePages(const void* data, size_t bytes);

// Faults in the pages of [begin, begin + bytes) for writing, spread over the workers, as huge
// pages where the kernel offers them. The contents do not change. Only worth it for fresh memory
// of a few megabytes or more; does nothing where the kernel cannot.
void PrefaultForWriting(void* begin, size_t bytes, WorkerPool* pool);

// Sizes v to n value-initialised elements, its fresh pages faulted in on the workers first (see
// PrefaultForWriting): for arrays whose type fixes the standard allocator.
template <class T>
void AssignPrefaulted(std::vector<T>& v, size_t n, WorkerPool* pool) {
    std::vector<T>().swap(v);
    v.reserve(n);
    PrefaultForWriting(v.data(), n * sizeof(T), pool);
    v.resize(n);
}
