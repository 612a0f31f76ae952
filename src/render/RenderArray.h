#pragma once

// The arrays that a scene build fills (per-vertex positions, normals and texture coordinates,
// per-triangle material words and texel densities). Two things make them cheaper to build than
// plain vectors:
//  - resize() without a value leaves new entries unset, because every build step writes each entry
//    exactly once: the first write, spread over all workers, is the only pass over the memory.
//    Code that grows such an array and reads the entries must write them first (push_back, resize
//    with a value and assign all set them).
//  - their memory comes in 2 MiB pages where the kernel offers them: large arrays map their own
//    region, small ones (a model of many small meshes) share regions. The first touch of fresh
//    memory then faults once per 2 MiB instead of once per 4 KiB.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace renderarray {

// Raw blocks aligned to 64 bytes. Thread-safe.
void* Allocate(size_t bytes);
void Release(void* block, size_t bytes);

}  // namespace renderarray

template <class T>
class RenderArrayAllocator {
public:
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "entries are left unset until written: only plain records");
    using value_type = T;
    // Blocks from any allocator of this kind may be released by any other.
    using is_always_equal = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    RenderArrayAllocator() = default;
    template <class U>
    RenderArrayAllocator(const RenderArrayAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(renderarray::Allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { renderarray::Release(p, n * sizeof(T)); }

    // Value-initialising construction (resize(n), emplace_back()) leaves the entry unset.
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const RenderArrayAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using RenderArray = std::vector<T, RenderArrayAllocator<T>>;
