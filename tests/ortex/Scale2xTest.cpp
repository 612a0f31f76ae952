/*
 * Tests Scale2xLine forward and back on ramps of four-channel texels, and tests Scale2x and
 * Scale2xPass on images built by a helper that allocates 16 by 16 and then narrows the width and
 * height. The checks cover round trips for types 0 to 4, the detail left by a linear ramp, the
 * fallback for an unknown type, multi-level resizing up to the buffer's capacity, min and max
 * decimation, and a masked upscale.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ortex/Scale2x.h"

namespace ortex {
namespace {

// Builds count texels of four floats, where channel c of texel i is start + step * i + c; for
// example, ramp(16, 3, 7) gives texel 2 channel 1 the value 3 + 14 + 1 = 18.
std::vector<float> ramp(int count, float start, float step) {
    std::vector<float> line(size_t(count) * 4);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 4; ++c)
            line[4 * size_t(i) + c] = start + step * float(i) + float(c);
    return line;
}

TEST(Scale2xLine, ForwardThenInverseRestores) {
    for (int type : {0, 1, 2, 3, 4})
        for (int wrap : {0, 1}) {
            std::vector<float> line = ramp(16, 3, 7);
            // Negating and scaling every fifth float breaks the ramp, so the forward pass leaves
            // nonzero detail for the EXPECT_NE check to see.
            for (size_t i = 0; i < line.size(); i += 5)
                line[i] *= -1.5f;  // not smooth
            const std::vector<float> original = line;
            Scale2xLine(line.data(), 16, type, 1, wrap);
            EXPECT_NE(line, original) << "type " << type;
            Scale2xLine(line.data(), 16, type, 0, wrap);
            for (size_t i = 0; i < line.size(); ++i)
                ASSERT_NEAR(line[i], original[i], 1e-4) << "type " << type << " wrap " << wrap << " at " << i;
        }
}

TEST(Scale2xLine, LinearRampHasNoDetail) {
    std::vector<float> line = ramp(16, 10, 2);
    Scale2xLine(line.data(), 16, 2, 1, 0);
    // With type 2 on a ramp of step 2, texels 8 to 14 hold the detail half and come out as zero
    // within 1e-5.
    for (int i = 8; i < 15; ++i)
        EXPECT_NEAR(line[4 * size_t(i)], 0.0f, 1e-5) << i;
    EXPECT_NE(line[4 * 15], 0.0f);  // the last pair sees its mirrored neighbour
    // The coarse half is the ramp at half resolution, shifted by the update.
    EXPECT_NEAR(line[4 * 3] - line[4 * 2], 4.0f, 1e-5);
}

TEST(Scale2xLine, UnknownTypeOnlySplits) {
    // Type 6 must give the same result as type 0; in ramp(8, 0, 1) texel 1 has channel 0 equal to
    // 1, and the split moves it to texel 4.
    std::vector<float> a = ramp(8, 0, 1), b = a;
    Scale2xLine(a.data(), 8, 6, 1, 1);
    Scale2xLine(b.data(), 8, 0, 1, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[4 * 4], 1.0f);  // first odd texel now opens the second half
}

struct FloatDeleter {
    void operator()(FloatImage* i) const { FreeFloatImage(i); }
};

// The buffer is 16 by 16 whatever w and h are, so later steps may grow the image up to that size;
// every channel of texel (x, y) gets f(x, y).
std::unique_ptr<FloatImage, FloatDeleter> image(int w, int h, float (*f)(int, int)) {
    std::unique_ptr<FloatImage, FloatDeleter> img(CreateFloatImage(16, 16));
    img->width = w;
    img->height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                FloatTexel(img.get(), x, y)[c] = f(x, y);
    return img;
}

TEST(Scale2x, MultiLevelDownAndUp) {
    auto flat = image(8, 8, [](int, int) { return 42.0f; });
    ASSERT_TRUE(Scale2x(flat.get(), 4, 2, 5, 1, 1, nullptr, 0));
    // Width times ten plus height packs both sizes into one number: 24 means the factors 4 and 2
    // took the 8 by 8 image to 2 wide and 4 high, and 88 below means it is back at 8 by 8.
    EXPECT_EQ(flat->width * 10 + flat->height, 24);
    EXPECT_FLOAT_EQ(FloatTexel(flat.get(), 1, 3)[2], 42.0f);
    ASSERT_TRUE(Scale2x(flat.get(), 4, 2, 5, 0, 1, nullptr, 0));
    EXPECT_EQ(flat->width * 10 + flat->height, 88);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_FLOAT_EQ(FloatTexel(flat.get(), x, y)[0], 42.0f);
    EXPECT_FALSE(Scale2x(flat.get(), 4, 4, 5, 0, 1, nullptr, 0));  // 32 x 32 does not fit
}

TEST(Scale2x, MinAndMaxDecimation) {
    auto img = image(8, 1, [](int x, int) { return float((x * 5) % 8); });  // 0 5 2 7 4 1 6 3
    auto copy = image(8, 1, [](int x, int) { return float((x * 5) % 8); });
    // Type 10 keeps maxima and type 9 below keeps minima, halving the width from 8 to 4 while the
    // height stays 1; for x = 1 the minimum of texel 2 (value 2) and its neighbours 5 and 7 is 2.
    Scale2xPass(img.get(), 0, 2, 10, 1, 1, nullptr, 0, 0);
    EXPECT_EQ(img->width, 4);
    const float maxima[4] = {5, 7, 7, 6};  // each even texel with its two odd neighbours (wrapping)
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(FloatTexel(img.get(), x, 0)[0], maxima[x]) << x;
    Scale2xPass(copy.get(), 0, 2, 9, 1, 1, nullptr, 0, 0);
    const float minima[4] = {0, 2, 1, 1};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(FloatTexel(copy.get(), x, 0)[0], minima[x]) << x;
}

TEST(Scale2x, MaskedUpscaleTakesTheCellCentre) {
    auto img = image(4, 4, [](int x, int y) { return float(x + 10 * y); });
    // The mask has one byte per texel of the 8 by 8 result, so index 0 is texel (0, 0).
    std::vector<uint8_t> mask(8 * 8, 1);
    mask[0] = 0;  // texel (0, 0) of the result
    ASSERT_TRUE(Scale2x(img.get(), 2, 2, 8, 0, 1, mask.data(), 0));
    EXPECT_EQ(FloatTexel(img.get(), 0, 0)[0], FloatTexel(img.get(), 2, 2)[0]);
}

}  // namespace
}  // namespace ortex
