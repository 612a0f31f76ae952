#pragma once

// Where a decoder's rows go on their way into a texture's first level: straight into the level when
// they are its rows, else through a row of their own, cropped to the picture and reduced (a scaled
// JPEG decode rounds its sides up; a level wanted smaller than the decode gives is box-reduced as
// the rows come).

#include "render/BoxReducer.h"
#include "render/Texture.h"

#include <cstdint>
#include <optional>
#include <vector>

class DecodedRows {
public:
    // The decoder puts out rows of sourceWidth x sourceHeight texels (4 bytes each, B, G, R, A), of
    // which the first width x height are the picture; level is (width >> shift) x (height >> shift).
    // May throw std::bad_alloc.
    void Start(const TextureLevel& level, int sourceWidth, int sourceHeight, int width, int height,
               int shift);

    // Where the next row is to be decoded: 4 * sourceWidth bytes.
    uint8_t* Row() {
        return row_.empty() ? level_.pixels + size_t(rows_) * size_t(level_.rowBytes) : row_.data();
    }
    // The row at Row() is decoded.
    void Done();
    int RowsDone() const { return rows_; }
    // Whether every row of the picture is in.
    bool Complete() const { return rows_ >= height_; }
    // The picture's rows not decoded as mid grey, opaque (what libjpeg shows of a file that ends
    // early), for a decode that ended before its last row.
    void FillRest();

    // What the rows hold beside the level, for the same arguments as Start.
    static int64_t HeldBytes(int sourceWidth, int sourceHeight, int width, int height, int shift);

private:
    TextureLevel level_;
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> row_;  // empty when rows are decoded straight into the level
    std::optional<BoxReducer> reducer_;
    int rows_ = 0;
};

// Mid grey, opaque, as B, G, R, A texels.
void FillGrey(uint8_t* texels, size_t count);
