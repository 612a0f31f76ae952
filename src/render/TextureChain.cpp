/*
 * Gives each material texture one block for its whole mip chain and reckons what that block costs.
 * PixelBlock allocates the block; PixelBlockBytes makes the same heap-or-mapped choice so the
 * budget can charge the size beforehand. AllocateChain carves every level from one block.
 */
#include "render/TextureChain.h"

#include "base/PageMapping.h"
#include "base/TextureBytes.h"

std::shared_ptr<uint8_t[]> PixelBlock(size_t bytes, std::shared_ptr<TextureBudget::Reservation> reservation) {
    // A shared pointer that cannot be made frees what it was given.
    if (bytes < kHugePageBytes)
        return std::shared_ptr<uint8_t[]>(new uint8_t[bytes], [reservation](uint8_t* p) { delete[] p; });
    const size_t tail = bytes % kHugePageBytes;
    // A tail of at least half a huge page rounds the mapping up to a whole one; a smaller tail is
    // mapped at the size asked.
    const size_t mapped = tail >= kHugePageBytes / 2 ? bytes + (kHugePageBytes - tail) : bytes;
    return std::shared_ptr<uint8_t[]>(static_cast<uint8_t*>(MapAlignedPages(mapped, kHugePageBytes)),
                                      [mapped, reservation](uint8_t* p) { UnmapAlignedPages(p, mapped); });
}

int64_t PixelBlockBytes(int64_t bytes) {
    const int64_t huge = int64_t(kHugePageBytes);
    if (bytes < huge)
        return (bytes + 8 + 15) / 16 * 16;  // the heap's header, in its steps
    const int64_t tail = bytes % huge;
    if (tail >= huge / 2)
        return bytes + (huge - tail);
    return (bytes + 4095) / 4096 * 4096;
}

int64_t ChainBlockBytes(int width, int height) {
    return PixelBlockBytes(MipChainBytes(width, height));
}

std::vector<TextureLevel> AllocateChain(int width, int height,
                                        const std::shared_ptr<TextureBudget::Reservation>& reservation) {
    const std::shared_ptr<uint8_t[]> block = PixelBlock(size_t(MipChainBytes(width, height)), reservation);
    std::vector<TextureLevel> levels;
    size_t offset = 0;
    for (int w = width, h = height;; w /= 2, h /= 2) {
        TextureLevel level;
        level.width = w;
        level.height = h;
        level.rowBytes = 4 * w;
        level.invWidth = 1.0f / float(w);
        level.invHeight = 1.0f / float(h);
        // Each level aliases the block, so the block and its reservation live until the last level
        // goes.
        level.storage = std::shared_ptr<uint8_t[]>(block, block.get() + offset);
        level.pixels = level.storage.get();
        offset += size_t(level.rowBytes) * size_t(h);
        levels.push_back(std::move(level));
        // The chain ends when either side reaches one: 8 x 4 gives 8 x 4, 4 x 2 and 2 x 1.
        if (w <= 1 || h <= 1)
            return levels;
    }
}
