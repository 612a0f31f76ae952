// Large arrays of the bake (the ray scene's, the atlas-sized buffers, the maps handed over) are
// written in full right after they are allocated. On small pages every first write of a page is a
// fault, and on a virtual machine faults can cost more than the writes: 170 MiB took a second to
// touch on one core. Transparent huge pages cut the faults 512-fold, so these arrays ask for them.
#pragma once

#include "base/PageMapping.h"

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace lmgen {

// Allocations from this size up are mapped on their own, aligned to a huge page, and advised.
inline constexpr size_t kHugePageAllocationBytes = size_t(4) << 20;
inline constexpr size_t kHugePageBytes = size_t(2) << 20;

// For arrays that are written in full right after they are sized: large blocks are mapped on their
// own, huge-page aligned and advised, and elements start uninitialised when a vector grows.
template <class T>
struct HugePageAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = HugePageAllocator<U>;
    };
    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        if (bytes < kHugePageAllocationBytes)
            return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
        return static_cast<T*>(MapAlignedPages(bytes, kHugePageBytes));
    }
    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes < kHugePageAllocationBytes)
            ::operator delete(p, std::align_val_t(alignof(T)));
        else
            UnmapAlignedPages(p, bytes);
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const HugePageAllocator<U>&) const noexcept {
        return false;
    }
};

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
