#include "base/LargeArrayAllocator.h"

#include <cstdint>
#include <mutex>

namespace {

// Small blocks share regions of this size, each aligned to its size so that a block finds its
// region's header by masking its address.
constexpr size_t kRegion = size_t(8) << 20;
constexpr size_t kAlign = SharedRegionBlocks::kMaxAlignment;

size_t RoundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

// The shared regions: blocks are cut from the current one in turn; a region goes back to the
// system when its last block is released, except the current one, which starts over instead.
struct Region {
    size_t live;  // blocks not yet released
};

class SharedRegions {
public:
    void* Allocate(size_t bytes) {
        bytes = RoundUp(bytes, kAlign);
        std::lock_guard lock(mutex_);
        if (!current_ || used_ + bytes > kRegion) {
            Region* old = current_;
            current_ = static_cast<Region*>(MapAlignedPages(kRegion, kRegion));
            current_->live = 0;
            used_ = kAlign;  // the header
            if (old && old->live == 0)
                UnmapAlignedPages(old, kRegion);
        }
        void* block = reinterpret_cast<char*>(current_) + used_;
        used_ += bytes;
        ++current_->live;
        return block;
    }

    void Release(void* block) {
        Region* region = reinterpret_cast<Region*>(reinterpret_cast<uintptr_t>(block) & ~(kRegion - 1));
        std::lock_guard lock(mutex_);
        if (--region->live > 0)
            return;
        if (region == current_)
            used_ = kAlign;  // its pages stay mapped for the next blocks
        else
            UnmapAlignedPages(region, kRegion);
    }

private:
    std::mutex mutex_;
    Region* current_ = nullptr;
    size_t used_ = 0;
};

static_assert(SharedRegionBlocks::kOwnMappingBytes + kAlign <= kRegion, "a small block fits a fresh region");

// Never destroyed: arrays may outlive statics.
SharedRegions& Shared() {
    static SharedRegions* regions = new SharedRegions;
    return *regions;
}

SharedRegions& Model() {
    static SharedRegions* regions = new SharedRegions;
    return *regions;
}

}  // namespace

void* SharedRegionBlocks::Allocate(size_t bytes, size_t) {
    return Shared().Allocate(bytes == 0 ? 1 : bytes);
}

void SharedRegionBlocks::Release(void* block, size_t, size_t) noexcept {
    if (block)
        Shared().Release(block);
}

void* ModelRegionBlocks::Allocate(size_t bytes, size_t) {
    return Model().Allocate(bytes == 0 ? 1 : bytes);
}

void ModelRegionBlocks::Release(void* block, size_t, size_t) noexcept {
    if (block)
        Model().Release(block);
}
