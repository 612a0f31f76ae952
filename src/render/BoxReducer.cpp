/*
 * Reduces a picture to one box-filtered level a row at a time. The constructor fixes how many rows
 * fall in whole blocks. AddRow copies rows straight through when shift is 0; otherwise it adds
 * each row's rounded horizontal averages into blockSums_. EndBlock writes and clears that
 * accumulator once every 2^shift rows.
 */
#include "render/BoxReducer.h"

#include "base/Check.h"

#include <cstring>

BoxReducer::BoxReducer(int width, int height, int shift, const TextureLevel& out)
    : shift_(shift)
    , usedRows_(shift >= 0 && shift < 25 ? (height >> shift) << shift : 0)
    , out_(out.pixels)
    , outRowBytes_(size_t(out.rowBytes))
    , outWidth_(out.width) {
    // A row sum of 2^shift bytes must fit 32 bits.
    LR_CHECK(shift >= 0 && shift < 25, "a box reduction past 2^24");
    LR_CHECK(width >= 1 && height >= 1 && (width >> shift) >= 1 && (height >> shift) >= 1,
             "a box reduction to nothing");
    LR_CHECK(out.pixels && out.width == width >> shift && out.height == height >> shift &&
                 out.rowBytes >= 4 * out.width,
             "a reduced level of the wrong size");
    // At shift 0 rows are copied whole, so no accumulator is kept, and HeldBytes reports 0 for the
    // same case.
    if (shift > 0)
        blockSums_.assign(size_t(outWidth_) * 4, 0);
}

int64_t BoxReducer::HeldBytes(int width, int shift) {
    return shift > 0 ? int64_t(width >> shift) * 4 * int64_t(sizeof(uint32_t)) : 0;
}

void BoxReducer::AddRow(const uint8_t* row) {
    // Rows past the last whole block are still counted but not read. For example, height 10 with
    // shift 2 uses rows 1 to 8 and drops rows 9 and 10.
    if (rows_ < usedRows_) {
        if (shift_ == 0)
            std::memcpy(out_ + size_t(rows_) * outRowBytes_, row, size_t(outWidth_) * 4);
        else
            AddBlockRow(row);
    }
    ++rows_;
    if (shift_ > 0 && rows_ <= usedRows_ && (rows_ & ((1 << shift_) - 1)) == 0)
        EndBlock();
}

void BoxReducer::AddBlockRow(const uint8_t* row) {
    const int n = 1 << shift_;
    const uint32_t half = 1u << (shift_ - 1);
    uint32_t* block = blockSums_.data();
    // Each output texel reads the next 2^shift source texels, so columns past outWidth_ * 2^shift
    // are never read.
    for (int x = 0; x < outWidth_; ++x, block += 4) {
        uint32_t b = 0, g = 0, r = 0, a = 0;
        for (int i = 0; i < n; ++i, row += 4) {
            b += row[0];
            g += row[1];
            r += row[2];
            a += row[3];
        }
        block[0] += (b + half) >> shift_;
        block[1] += (g + half) >> shift_;
        block[2] += (r + half) >> shift_;
        block[3] += (a + half) >> shift_;
    }
}

void BoxReducer::EndBlock() {
    const uint32_t half = 1u << (shift_ - 1);
    // rows_ has just reached a multiple of 2^shift, so (rows_ >> shift_) - 1 is the output row of
    // the block that just ended.
    uint8_t* out = out_ + size_t((rows_ >> shift_) - 1) * outRowBytes_;
    for (size_t i = 0; i < blockSums_.size(); ++i) {
        out[i] = uint8_t((blockSums_[i] + half) >> shift_);
        blockSums_[i] = 0;
    }
}
