// Anonymous memory mapped on its own, for large arrays that want an aligned start and transparent
// huge pages: every first write of a small page is a fault, and on a virtual machine the faults can
// cost more than the writes.
#pragma once

#include <cstddef>

// `bytes` of zeroed memory, rounded up to whole pages, starting at a multiple of `alignment` (a power
// of two, at least a page); advised for transparent huge pages from 2 MiB up. Throws std::bad_alloc.
void* MapAlignedPages(size_t bytes, size_t alignment);

// Gives back what MapAlignedPages(bytes, ...) returned; null is ignored.
void UnmapAlignedPages(void* data, size_t bytes);

// A hint that the whole pages within [data, data + bytes) be backed by transparent huge pages, from
// 2 MiB up; without effect where the kernel offers none.
void AdviseHugePages(const void* data, size_t bytes);
