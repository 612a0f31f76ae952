// The box reducer gives, from rows as they come, the levels that the box filter makes from the whole
// picture.

#include "render/BoxMipLevels.h"
#include "render/BoxReducer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

TextureLevel Noise(int width, int height, std::mt19937& random) {
    TextureLevel level = TextureLevel::Allocate(width, height, 4);
    for (size_t i = 0; i < size_t(width) * size_t(height) * 4; ++i)
        level.pixels[i] = uint8_t(random());
    return level;
}

// A level with rows wider than its texels, as a caller's may be.
TextureLevel Padded(int width, int height) {
    TextureLevel level = TextureLevel::Allocate(width + 3, height, 4);
    level.width = width;
    return level;
}

TextureLevel Reduced(const TextureLevel& full, int shift) {
    TextureLevel out = Padded(full.width >> shift, full.height >> shift);
    BoxReducer reducer(full.width, full.height, shift, out);
    for (int y = 0; y < full.height; ++y)
        reducer.AddRow(full.pixels + size_t(y) * size_t(full.rowBytes));
    EXPECT_EQ(reducer.Rows(), full.height);
    return out;
}

bool SameTexels(const TextureLevel& a, const TextureLevel& b) {
    if (a.width != b.width || a.height != b.height)
        return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.pixels + size_t(y) * size_t(a.rowBytes), b.pixels + size_t(y) * size_t(b.rowBytes),
                        size_t(a.width) * 4) != 0)
            return false;
    return true;
}

}  // namespace

// For sides that are whole multiples of 2^shift, bit for bit the box levels of the whole picture:
// every byte value, so that the averages land on halves as well, and shifts from a copy to blocks
// wider than the rows of the level are tall.
TEST(BoxReducer, GivesTheBoxLevelsOfTheWholePicture) {
    std::mt19937 random(5);
    const struct { int width, height; } sizes[] = {{64, 64}, {256, 32}, {32, 128}, {96, 64}};
    for (const auto& size : sizes) {
        std::vector<TextureLevel> chain;
        for (int w = size.width, h = size.height; w >= 1 && h >= 1; w /= 2, h /= 2)
            chain.push_back(TextureLevel::Allocate(w, h, 4));
        chain[0] = Noise(size.width, size.height, random);
        const int last = LastExactBoxLevel(size.width, size.height, int(chain.size()));
        ASSERT_GE(last, 5);
        MakeExactBoxLevels(chain, last);
        for (int shift = 0; shift <= last; ++shift)
            EXPECT_TRUE(SameTexels(Reduced(chain[0], shift), chain[size_t(shift)]))
                << size.width << " x " << size.height << " by 2^" << shift;
    }
}

// Rows and columns past the last whole block are dropped: the level is that of the picture cut to
// whole blocks. Worked by hand on one block of 2 x 2 texels and one channel: rows (10, 11) and (12,
// 13) average to 10.5 -> 11 and 12.5 -> 13, and those to 12; the third column and row are dropped.
TEST(BoxReducer, DropsWhatIsPastTheLastWholeBlock) {
    TextureLevel picture = TextureLevel::Allocate(3, 3, 4);
    const uint8_t blues[3][3] = {{10, 11, 200}, {12, 13, 200}, {200, 200, 200}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            picture.pixels[size_t(y) * 12 + 4 * x] = blues[y][x];
    const TextureLevel one = Reduced(picture, 1);
    ASSERT_EQ(one.width, 1);
    EXPECT_EQ(one.pixels[0], 12);

    // A larger picture: the same as reducing its whole-block part.
    std::mt19937 random(9);
    const TextureLevel odd = Noise(77, 45, random);
    for (int shift = 1; shift <= 4; ++shift) {
        const int w = (77 >> shift) << shift, h = (45 >> shift) << shift;
        TextureLevel cut = TextureLevel::Allocate(w, h, 4);
        for (int y = 0; y < h; ++y)
            std::memcpy(cut.pixels + size_t(y) * size_t(cut.rowBytes),
                        odd.pixels + size_t(y) * size_t(odd.rowBytes), size_t(w) * 4);
        EXPECT_TRUE(SameTexels(Reduced(odd, shift), Reduced(cut, shift))) << "by 2^" << shift;
    }
}
