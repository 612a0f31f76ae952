#pragma once

// A mip level made from a picture's rows as they come, so that a picture wanted only smaller need
// never be held whole: each texel averages a block of 2^shift x 2^shift source texels with the box
// levels' rounding (BoxMipLevels.h), the block's rows along first, rounded to bytes, then those
// averages down the block, rounded again, halves up. For sides that are whole multiples of 2^shift
// the level is bit for bit MakeExactBoxLevels' level shift of the whole picture.

#include "render/Texture.h"

#include <cstdint>
#include <vector>

class BoxReducer {
public:
    // Rows of width x height source texels, 4 bytes each (B, G, R, A), reduce into out, which is
    // (width >> shift) x (height >> shift) texels; each side at least 1. Source rows and columns past
    // the last whole block are dropped. May throw std::bad_alloc.
    BoxReducer(int width, int height, int shift, const TextureLevel& out);

    // The next source row, top first: its first width texels are read.
    void AddRow(const uint8_t* row);
    // Source rows taken so far.
    int Rows() const { return rows_; }

    // What a reducer of rows of width texels holds beside its level.
    static int64_t HeldBytes(int width, int shift);

private:
    void AddBlockRow(const uint8_t* row);
    void EndBlock();

    const int shift_;
    const int usedRows_;  // whole blocks' rows
    uint8_t* const out_;
    const size_t outRowBytes_;
    const int outWidth_;
    std::vector<uint32_t> blockSums_;  // per level texel and channel: the block's rounded row averages
    int rows_ = 0;
};
