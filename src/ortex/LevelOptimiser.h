#pragma once
// Chooses and packs the blocks of one level: start estimates, then refinement passes in which
// blocks that are never neighbours are worked on at the same time by several threads.
#include <cstdint>

#include "ortex/ImageBuffers.h"
#include "ortex/Progress.h"

namespace ortex {

// The level in image (whole blocks of the rate) into out (its blocks zeroed by the caller).
// localBlocks (4 bits per texel only): the level is written to be read with local blocks on,
// and local representations are tried from the fourth pass. False when out of memory.
bool OptimiseLevel(const ByteImage* image, int rateCode, int quality, bool linearOrder, bool localBlocks,
                   uint8_t* out, CompressionProgress* progress);

// Caps the worker threads of a level (0: the usual rule of half the block rows, at most 32).
// The result does not depend on the count.
void SetCompressorThreadLimit(int threads);

}  // namespace ortex
