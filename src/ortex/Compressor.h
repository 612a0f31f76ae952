#pragma once
// Compresses RGBA images into block data at 4 or 2 bits per texel, optionally with a MIP chain.
// Progress lines and warnings go to the log stream (SetLogStream, unset by default).
#include <cstdint>
#include <cstdio>

#include "ortex/ImageBuffers.h"
#include "ortex/Progress.h"

namespace ortex {

// texels: alpha, red, green, blue per texel, rows packed. MIP modes: 0 none, 1 box-filtered
// chain, 2 and 3 the smaller levels supplied after the top level. Quality 0-4.
// Returns 1 on success, 0 on failure (sides above 4096 or not powers of two).
int CompressTexture(const uint8_t* texels, uint8_t* out, int width, int height, int mipMode, int reserved,
                    int twoBits, int quality);

// rgbaOrder nonzero: texels are red, green, blue, alpha; zero: alpha first. rowPitch 0 = packed,
// else at least 4 x width. transparentTexels 1: the punch-through preprocess makes transparent
// texels 0, 0, 0, 0 and, at 4 bits per texel, the data is written to be read with local blocks
// on (DecodeToBitmap's localBlocks), which lets a block take its own colours whole.
// Quality above 3 is taken as 4. Returns 0 on success, 1 on failure.
int CompressImage(const uint8_t* texels, int rgbaOrder, int width, int height, int rowPitch, uint8_t* out,
                  int quality, int mipMode, int reserved, int punchThrough, int colourFormat, int rateCode,
                  int transparentTexels, int reserved2, int linearOrder, int debugColours,
                  CompressionProgress* progress);

// One level (whole blocks of the rate) of the working image; 0 on success, 1 on failure.
int CompressLevel(const ByteImage* image, int colourFormat, int rateCode, int transparentTexels, uint8_t* out,
                  int linearOrder, int quality);

// Bytes of a texture (with its chain down to 1 x 1 when withMip); rate 0 = 4 bits, 1 = 2 bits,
// any other rate 0.
uint64_t CompressedDataSize(int width, int height, int withMip, int rate);

// Rounds a size down to whole blocks and limits it to 4096; sets twiddlingDisabled when a side
// is not a power of two. False (with a message) when a side ends up 0.
bool FitToBlockGrid(const char* name, int rateCode, int* width, int* height, int* twiddlingDisabled,
                    int verbose);

// Texels of alpha 3 or less become 0, 0, 0, 0 (option 1) or take the alpha-weighted colour of
// their 7 x 7 neighbourhood with alpha 0.
void PunchThroughPreprocess(ByteImage* image, int option);

void GetCodecVersion(int* major, int* minor, int* patch, int* build);
// texelCount / texels-per-block blocks, as 32-bit little-endian words or as text.
void WriteBlocks(const uint8_t* blocks, FILE* stream, int rateCode, long texelCount);
void DumpBlocksAsText(const uint8_t* blocks, FILE* stream, int rateCode, long texelCount);

}  // namespace ortex
