#pragma once
// Turns block data back into texels.
#include <cstddef>
#include <cstdint>

#include "ortex/Bitmap.h"

namespace ortex {

// Decodes one level into a bitmap that must already be exactly width x height (else nothing is
// decoded). words: the level's blocks, 8 bytes each (modulation word, colour word; little-endian).
// colourFormat 4, 2 or 1; rateCode 2 = 2 bits per texel, else 4 bits (1 bit is not implemented).
// Twiddled order is only meaningful for power-of-two block counts: other counts are read in
// linear order, the order the compressor writes them in.
void DecodeToBitmap(const void* words, int atLeastTwoBlocks, int localBlocks, int colourFormat, int rateCode,
                    int width, int height, int wrap, int linearOrder, Bitmap* bitmap);

// Decodes a level of a MIP chain of 4-bit (rate 0) or 2-bit (rate 1) data into out
// (width x height R, G, B, A bytes, rows top to bottom), centred, with 0, 0, 0, 0 around it.
// levelCount 0 or 1 decodes the top level, n > 1 level n - 1. Returns 1, or 0 without touching
// out when a size is outside 1..4096 or not a power of two, the rate is not 0 or 1, or the level
// is not in the chain.
int DecodeTexture(uint8_t* out, const void* data, int width, int height, int levelCount, int rate);
// The same, also refusing data shorter than the chosen level's end.
int DecodeTextureChecked(uint8_t* out, const void* data, size_t dataBytes, int width, int height,
                         int levelCount, int rate);

}  // namespace ortex
