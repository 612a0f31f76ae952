/*
 * Routes a decoder's rows into a texture's first level. Start chooses the route: straight into the
 * level when sizes match and nothing is shifted, otherwise through row_ into a BoxReducer. Callers
 * then alternate Row() and Done() for each decoded row, and call FillRest for a decode that ends
 * early.
 */
#include "render/DecodedRows.h"

#include "base/Check.h"

#include <cstring>

namespace {

bool Straight(int sourceWidth, int sourceHeight, int width, int height, int shift) {
    return sourceWidth == width && sourceHeight == height && shift == 0;
}

}  // namespace

void FillGrey(uint8_t* texels, size_t count) {
    static constexpr uint8_t grey[4] = {0x80, 0x80, 0x80, 0xFF};
    for (size_t i = 0; i < count; ++i)
        std::memcpy(texels + 4 * i, grey, 4);
}

void DecodedRows::Start(const TextureLevel& level, int sourceWidth, int sourceHeight, int width, int height,
                        int shift) {
    LR_CHECK(width >= 1 && height >= 1 && sourceWidth >= width && sourceHeight >= height,
             "decoded rows that do not cover their picture");
    level_ = level;
    width_ = width;
    height_ = height;
    rows_ = 0;
    // The reducer and row are cleared so that one object can be started again for another picture.
    reducer_.reset();
    row_.clear();
    if (Straight(sourceWidth, sourceHeight, width, height, shift)) {
        LR_CHECK(level.pixels && level.width == width && level.height == height &&
                     level.rowBytes >= 4 * width,
                 "a first level of the wrong size");
        return;
    }
    // The reducer checks the level against the picture it is given.
    reducer_.emplace(width, height, shift, level);
    row_.resize(size_t(sourceWidth) * 4);
}

void DecodedRows::Done() {
    // Source rows past the picture's height are counted but not passed on; this crops the
    // rounded-up height of a scaled decode.
    if (!row_.empty() && rows_ < height_)
        reducer_->AddRow(row_.data());
    ++rows_;
}

void DecodedRows::FillRest() {
    while (rows_ < height_) {
        // In the straight route a row is width_ texels; otherwise it is the whole source row of
        // sourceWidth texels.
        FillGrey(Row(), row_.empty() ? size_t(width_) : row_.size() / 4);
        Done();
    }
}

int64_t DecodedRows::HeldBytes(int sourceWidth, int sourceHeight, int width, int height, int shift) {
    if (Straight(sourceWidth, sourceHeight, width, height, shift))
        return 0;
    // The extra memory is one source row of 4-byte texels plus whatever the reducer keeps.
    return int64_t(sourceWidth) * 4 + BoxReducer::HeldBytes(width, shift);
}
