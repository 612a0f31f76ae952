/*
 * Maps anonymous memory straight from the kernel, rounded to whole pages and aligned by mapping
 * extra and trimming both ends, and gives it back by size; spans from 2 MiB up get a transparent
 * huge-page hint. AdviseHugePages hints memory that already exists, shrunk inward to whole pages,
 * and PrefaultForWriting faults a span in across a worker pool in huge-page-sized pieces. The page
 * size is read once and cached.
 */
#include "base/PageMapping.h"

#include "base/WorkerPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and nothing happens
#endif

namespace {

size_t PageSize() {
    static const size_t page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? size_t(size) : size_t(4096);
    }();
    return page;
}

size_t WholePages(size_t bytes) {
    const size_t page = PageSize();
    // Rounding by mask needs a power-of-two page size: 5000 bytes with 4096-byte pages gives 8192.
    return (bytes + page - 1) & ~(page - 1);
}

}  // namespace

void* MapAlignedPages(size_t bytes, size_t alignment) {
    const size_t length = WholePages(bytes);
    if (alignment < PageSize())
        alignment = PageSize();
    // length < bytes catches the wraparound when bytes is near SIZE_MAX; the second test keeps
    // length + alignment from overflowing.
    if (length < bytes || length > SIZE_MAX - alignment)
        throw std::bad_alloc();
    // Mapped `alignment` longer than asked, then trimmed at both ends to the aligned start.
    const size_t span = length + alignment;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    // Example: raw at 0x1003000 with 2 MiB alignment rounds up to 0x1200000, so 0x1FD000 bytes are
    // unmapped below it and the last 0x3000 bytes of the span above it.
    const uintptr_t aligned = (start + alignment - 1) & ~(uintptr_t(alignment) - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const uintptr_t tail = aligned + length, end = start + span;
    if (end > tail)
        munmap(reinterpret_cast<void*>(tail), end - tail);
    if (length >= kHugePageBytes)
        madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // a hint: failure is harmless
    return reinterpret_cast<void*>(aligned);
}

void UnmapAlignedPages(void* data, size_t bytes) {
    if (data)
        munmap(data, WholePages(bytes));
}

void AdviseHugePages(const void* data, size_t bytes) {
    if (!data || bytes < kHugePageBytes)
        return;
    const uintptr_t page = PageSize();
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure is harmless
}

void PrefaultForWriting(void* begin, size_t bytes, WorkerPool* pool) {
    const uintptr_t page = PageSize();
    const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(page - 1);
    // Spans shorter than one huge page after trimming to whole pages are left alone.
    if (end <= first || end - first < kHugePageBytes)
        return;
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    // Pieces on huge-page bounds, so that no two workers fault the same huge page.
    const uintptr_t piece = kHugePageBytes;
    // Rounded down to a huge-page bound so that piece i is one aligned 2 MiB window, clipped to
    // [first, end): first 0x1001000 and end 0x1401000 give start 0x1000000 and three pieces.
    const uintptr_t start = first & ~(piece - 1);
    const int pieces = int((end - start + piece - 1) / piece);
    WorkerPool::ParallelFor(pool, pieces, [&](int i) {
        const uintptr_t from = std::max(first, start + uintptr_t(i) * piece);
        const uintptr_t to = std::min(end, start + uintptr_t(i + 1) * piece);
        if (to > from)
            madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    });
}
