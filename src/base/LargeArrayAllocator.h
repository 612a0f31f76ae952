// The allocator of the large arrays that a scene build or a bake fills right after sizing them
// (vertex and triangle arrays, the bake's ray scene, atlas-sized buffers). Two things make them
// cheaper to fill than plain vectors:
//  - resize() without a value leaves new entries unset (EntriesUnset, the default): every fill
//    writes each entry once, spread over the workers, and that first write is then the only pass
//    over the memory. Code that grows such an array and reads the entries must write them first
//    (push_back, resize with a value and assign all set them). Arrays whose users size them and
//    read before writing, as with a standard vector, take EntriesValueInitialised instead.
//  - their memory comes in 2 MiB pages where the kernel offers them, so that the first touch faults
//    once per 2 MiB instead of once per 4 KiB (base/PageMapping says what those faults cost).
#pragma once

#include "base/PageMapping.h"

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

// The two sources of small blocks. Blocks from kOwnMappingBytes up never come from them: each is
// mapped on its own, aligned to a huge page and advised.

// Small blocks from the heap, for arrays that are few and mostly large (the bake's).
struct HeapBlocks {
    static constexpr size_t kOwnMappingBytes = size_t(4) << 20;
    static constexpr size_t kMaxAlignment = kHugePageBytes;

    static void* Allocate(size_t bytes, size_t alignment) {
        return ::operator new(bytes, std::align_val_t(alignment));
    }
    static void Release(void* block, size_t, size_t alignment) noexcept {
        ::operator delete(block, std::align_val_t(alignment));
    }
};

// Small blocks cut from shared regions of huge pages, for arrays that are many and mostly small (a
// model of many small meshes), whose pages would otherwise be faulted in 4 KiB at a time. Blocks
// start on 64 bytes. Thread-safe.
struct SharedRegionBlocks {
    static constexpr size_t kOwnMappingBytes = size_t(1) << 20;
    static constexpr size_t kMaxAlignment = 64;

    static void* Allocate(size_t bytes, size_t alignment);
    static void Release(void* block, size_t bytes, size_t alignment) noexcept;
};

// The same from regions of their own, for the arrays of a model, which live as long as the model:
// blocks that go sooner (a bake's polygons) do not share their regions, which then go back to the
// system when those blocks do.
struct ModelRegionBlocks {
    static constexpr size_t kOwnMappingBytes = SharedRegionBlocks::kOwnMappingBytes;
    static constexpr size_t kMaxAlignment = SharedRegionBlocks::kMaxAlignment;

    static void* Allocate(size_t bytes, size_t alignment);
    static void Release(void* block, size_t bytes, size_t alignment) noexcept;
};

// What resize(n) and emplace_back() make of an entry.
struct EntriesUnset {};
struct EntriesValueInitialised {};

template <class T, class SmallBlocks, class Entries = EntriesUnset>
class LargeArrayAllocator {
public:
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "entries may be left unset until written: only plain records");
    static_assert(alignof(T) <= SmallBlocks::kMaxAlignment);
    using value_type = T;
    // Blocks from any allocator of this kind may be released by any other.
    using is_always_equal = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    LargeArrayAllocator() = default;
    template <class U>
    LargeArrayAllocator(const LargeArrayAllocator<U, SmallBlocks, Entries>&) noexcept {}

    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        if (bytes >= SmallBlocks::kOwnMappingBytes)
            return static_cast<T*>(MapAlignedPages(bytes, kHugePageBytes));
        return static_cast<T*>(SmallBlocks::Allocate(bytes, alignof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes >= SmallBlocks::kOwnMappingBytes)
            UnmapAlignedPages(p, bytes);
        else
            SmallBlocks::Release(p, bytes, alignof(T));
    }

    // Construction without a value (resize(n), emplace_back()): the entry left unset, or
    // value-initialised as a standard vector does.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        if constexpr (std::is_same_v<Entries, EntriesValueInitialised>)
            ::new (static_cast<void*>(p)) U();
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const LargeArrayAllocator<U, SmallBlocks, Entries>&) const noexcept {
        return true;
    }
};
