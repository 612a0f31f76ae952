// Block data written out as words or as text, for inspecting compressor output.
#include "ortex/BlockFormat.h"
#include "ortex/Compressor.h"
#include "ortex/WordFile.h"

namespace ortex {

namespace {

// Partial blocks are dropped: at rate 2 a block is 8 x 4 = 32 texels, so 1000 texels give 31
// blocks.
long blockCount(int rateCode, long texelCount) {
    const BlockGeometry block = BlockGeometryFor(rateCode);
    return texelCount / (block.width * block.height);
}

}  // namespace

void WriteBlocks(const uint8_t* blocks, FILE* stream, int rateCode, long texelCount) {
    const long count = blockCount(rateCode, texelCount);
    // Each block is two 32-bit words, modulation then colour, read little-endian here before
    // WriteU32.
    for (long i = 0; i < 2 * count; ++i)
        WriteU32(stream, LoadWordLE(blocks + 4 * i));
}

void DumpBlocksAsText(const uint8_t* blocks, FILE* stream, int rateCode, long texelCount) {
    const long count = blockCount(rateCode, texelCount);
    std::fprintf(stream, "\n\n");
    for (long i = 0; i < 2 * count; ++i) {
        // Four words, that is two blocks, go on each text line, each word as its four stored bytes
        // in order.
        if (i > 0 && i % 4 == 0)
            std::fprintf(stream, "\n");
        for (int b = 0; b < 4; ++b)
            std::fprintf(stream, "0x%.2x,", blocks[4 * i + b]);
    }
}

}  // namespace ortex
