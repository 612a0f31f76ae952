/*
 * Places large buffers on 2 MiB-aligned memory and asks the kernel to back them with transparent
 * huge pages. MapHugePages over-maps and then trims the mapping to get the alignment.
 * AdviseHugePages only hints about memory that already exists. UnmapHugePages frees a mapping when
 * given the same byte count used to make it, rounded the same way.
 */
#include "lmgen/HugePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace lmgen {
namespace {

constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

uintptr_t SmallPage() {
    static const uintptr_t page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? uintptr_t(size) : uintptr_t(4096);
    }();
    return page;
}

}  // namespace

void AdviseHugePages(const void* data, size_t bytes) {
    if (!data || bytes < kHugePage)
        return;
    const uintptr_t page = SmallPage();
    // madvise needs page-aligned bounds, so the range shrinks inward to whole small pages; a
    // buffer smaller than one huge page is not advised at all.
    const uintptr_t begin = (uintptr_t(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(data) + bytes) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure is harmless
}

void* MapHugePages(size_t bytes) {
    const uintptr_t page = SmallPage();
    const size_t length = (bytes + page - 1) & ~(page - 1);
    if (length < bytes || length > SIZE_MAX - kHugePage)
        throw std::bad_alloc();
    // Mapped a huge page longer than asked, then trimmed to a huge-page-aligned start.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = uintptr_t(raw);
    // With raw at 0x7f0000101000, the aligned start is 0x7f0000200000 and the 0xff000 bytes before
    // it are unmapped; the extra huge page of slack always covers this shift.
    const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const uintptr_t tail = aligned + length, mappedEnd = start + length + kHugePage;
    if (mappedEnd > tail)
        munmap(reinterpret_cast<void*>(tail), mappedEnd - tail);
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void UnmapHugePages(void* data, size_t bytes) {
    if (!data)
        return;
    const uintptr_t page = SmallPage();
    munmap(data, (bytes + page - 1) & ~(page - 1));
}

}  // namespace lmgen
