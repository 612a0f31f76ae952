#pragma once

// A material texture's mip chain in one block of memory, and what such a block really takes: the
// texture budget charges that, not only the texels.

#include "render/Texture.h"
#include "render/TextureBudget.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A block of bytes of texels, unset (every byte is written once). A block of a huge page or more
// gets pages of its own, as huge pages where the kernel offers them (base/PageMapping.h says what
// faulting in small ones costs); its last part of a huge page would come in small pages, so one of
// at least half a huge page is mapped whole, one fault instead of 256 or more for at most half a
// huge page unused. Smaller blocks come from the heap, so that a model of thousands of small
// textures does not use up the process's mappings. The block keeps reservation (may be null) until
// it is freed. Throws std::bad_alloc.
std::shared_ptr<uint8_t[]> PixelBlock(size_t bytes,
                                      std::shared_ptr<TextureBudget::Reservation> reservation = nullptr);

// What PixelBlock(bytes) takes: its whole pages, or the heap's block with its header.
int64_t PixelBlockBytes(int64_t bytes);

// What the mip chain of a width x height texture takes in its block.
int64_t ChainBlockBytes(int width, int height);

// The levels of a width x height texture's mip chain (4 bytes a texel, down to a side of one) in one
// PixelBlock that keeps reservation. Throws std::bad_alloc.
std::vector<TextureLevel> AllocateChain(int width, int height,
                                        const std::shared_ptr<TextureBudget::Reservation>& reservation);
