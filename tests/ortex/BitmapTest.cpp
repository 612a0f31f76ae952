/*
 * Exercises the ortex bitmap functions: creation with and without alpha, pixel reads and writes
 * with their range checks and error codes, clipped rectangle fills and lines, region extraction
 * under six transforms, copies between alpha kinds and within one bitmap, cropping and canvas
 * resizing. Most cases start from a numbered bitmap whose texels hold their own coordinates, so a
 * pixel read after a transform shows where it came from. Raw pixels come back as blue, green, red,
 * alpha bytes; a bitmap without alpha reads 255 there from set_pixel, and one created with no fill
 * reads as magenta.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ortex/Bitmap.h"

namespace ortex {
namespace {

using Raw = std::array<uint8_t, 4>;

// Records a failure with the coordinates when the read is refused and then returns all zero bytes.
Raw raw(Bitmap* b, int x, int y) {
    Raw r{};
    EXPECT_EQ(bitmap_get_pixel_raw(b, x, y, r.data()), 1) << x << "," << y;
    return r;
}

// A bitmap whose texel (x, y) holds blue x, green y, red 7, alpha 200.
Bitmap* numbered(int w, int h, int hasAlpha = 1) {
    // A null fill gives the magenta start, but every texel is overwritten below.
    Bitmap* b = bitmap_create(w, h, hasAlpha, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bitmap_set_pixel(b, x, y, 7, uint8_t(y), uint8_t(x), 200);
    return b;
}

// Lets each test free its bitmaps on every exit path, including a failed ASSERT.
struct BitmapDeleter {
    void operator()(Bitmap* b) const { bitmap_free(b); }
};
using BitmapPtr = std::unique_ptr<Bitmap, BitmapDeleter>;

TEST(Bitmap, CreationAndFill) {
    EXPECT_EQ(bitmap_create(0, 4, 1, nullptr), nullptr);
    EXPECT_EQ(bitmap_create(4, -1, 1, nullptr), nullptr);
    const uint8_t fill[4] = {1, 2, 3, 10};
    // The opaque bitmap's fill alpha of 10 is replaced by 255 on read, while the null fill yields
    // magenta.
    BitmapPtr opaque(bitmap_create(3, 2, 0, fill)), magenta(bitmap_create(2, 2, 1, nullptr));
    EXPECT_EQ(raw(opaque.get(), 2, 1), (Raw{1, 2, 3, 255}));
    EXPECT_EQ(raw(magenta.get(), 1, 1), (Raw{255, 0, 255, 255}));
    int w = 0, h = 0;
    EXPECT_EQ(bitmap_get_size(opaque.get(), &w, &h), 1);
    // Packs both sizes into one number: 3 wide and 2 high gives 32.
    EXPECT_EQ(w * 10 + h, 32);
    BitmapPtr empty(bitmap_create_empty(1));
    EXPECT_EQ(bitmap_is_empty(empty.get()), 1);
    // The height pointer may be null; an empty bitmap refuses the size with kBitmapNoPixels, and
    // fills on it fail too.
    EXPECT_EQ(bitmap_get_size(empty.get(), &w, nullptr), 0);
    EXPECT_EQ(bitmap_get_error(empty.get()), kBitmapNoPixels);
    EXPECT_EQ(bitmap_fill_rect(0, 0, 1, 1, empty.get(), 0), 0);
}

TEST(Bitmap, PixelAccessChecksAndErrors) {
    BitmapPtr b(bitmap_create(4, 3, 0, nullptr));
    // x = 4 equals the width, so it is one past the last column; the next successful call resets
    // the error to kBitmapOk.
    EXPECT_EQ(bitmap_set_pixel(b.get(), 4, 0, 1, 2, 3, 4), 0);
    EXPECT_EQ(bitmap_get_error(b.get()), kBitmapOutOfRange);
    EXPECT_EQ(bitmap_set_pixel(b.get(), 3, 2, 1, 2, 3, 4), 1);
    EXPECT_EQ(bitmap_get_error(b.get()), kBitmapOk);
    EXPECT_EQ(raw(b.get(), 3, 2), (Raw{3, 2, 1, 255}));  // no alpha: 255 kept
    // The word is 0xAARRGGBB stored little-endian; its alpha byte 0x11 is replaced by 255 because
    // the bitmap has no alpha.
    EXPECT_EQ(bitmap_set_pixel_raw(b.get(), 0, 0, 0x11223344u), 1);
    EXPECT_EQ(raw(b.get(), 0, 0), (Raw{0x44, 0x33, 0x22, 255}));
    uint8_t red = 0, alpha = 0;
    EXPECT_EQ(bitmap_get_pixel(b.get(), 0, 0, &red, nullptr, nullptr, &alpha), 1);
    EXPECT_EQ(red, 0x22);
    // Each pair steps one past a different edge of the 4 x 3 bitmap.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {0, 3}, {4, 2}})
        EXPECT_EQ(bitmap_get_pixel(b.get(), x, y, &red, nullptr, nullptr, nullptr), 0);
}

TEST(Bitmap, FillRectAndLine) {
    BitmapPtr b(bitmap_create(6, 4, 0, nullptr));
    // Columns -10 to -6 never reach column 0, so nothing is drawn and the call fails.
    EXPECT_EQ(bitmap_fill_rect(-10, 0, 5, 2, b.get(), 1), 0);  // wholly left of the bitmap
    EXPECT_EQ(bitmap_get_error(b.get()), kBitmapOutOfRange);
    // The 10 x 10 rectangle at (4, 2) is clipped to the 2 x 2 corner of the 6 x 4 bitmap and still
    // succeeds.
    EXPECT_EQ(bitmap_fill_rect(4, 2, 10, 10, b.get(), 0x0a0b0c0du), 1);
    EXPECT_EQ(raw(b.get(), 5, 3), (Raw{0x0d, 0x0c, 0x0b, 0x0a}));  // alpha written as given
    EXPECT_EQ(raw(b.get(), 3, 3), (Raw{255, 0, 255, 255}));
    BitmapPtr line(bitmap_create(5, 5, 1, nullptr));
    // The line from (-2, -2) to (10, 10) is clipped to the 5 x 5 diagonal; an off-diagonal texel
    // such as (1, 0) stays magenta.
    EXPECT_EQ(bitmap_draw_line(-2, -2, 10, 10, line.get(), 0x01020304u), 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(raw(line.get(), i, i), (Raw{4, 3, 2, 1}));
    EXPECT_EQ(raw(line.get(), 1, 0), (Raw{255, 0, 255, 255}));
}

TEST(Bitmap, BlitTransforms) {
    // 3 x 2 source region at (1, 1) of a numbered 5 x 4 bitmap.
    BitmapPtr source(numbered(5, 4));
    struct Case {
        int transform, outW, outH, dx, dy, sx, sy;
    };
    // From the expected cells, 0 shifts by the region origin, 2 turns the region half round, 3 a
    // quarter turn anticlockwise, 4 mirrors it left to right and 5 top to bottom.
    const Case cases[] = {
        {0, 3, 2, 2, 1, 3, 2}, {1, 2, 3, 1, 0, 1, 1},  // quarter turn clockwise: the top-left lands at the right end of row 0
        {2, 3, 2, 0, 0, 3, 2}, {3, 2, 3, 0, 0, 3, 1}, {4, 3, 2, 0, 1, 3, 2}, {5, 3, 2, 2, 0, 3, 2},
    };
    for (const Case& c : cases) {
        BitmapPtr out(bitmap_create_empty(1));
        // The output starts empty and takes the size of the transformed region.
        ASSERT_EQ(bitmap_extract(source.get(), 1, 1, 3, 2, out.get(), c.transform), 1) << c.transform;
        int w, h;
        bitmap_get_size(out.get(), &w, &h);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
        EXPECT_EQ(raw(out.get(), c.dx, c.dy), raw(source.get(), c.sx, c.sy)) << "transform " << c.transform;
    }
    BitmapPtr out(bitmap_create_empty(1));
    EXPECT_EQ(bitmap_extract(source.get(), 1, 1, 3, 2, out.get(), 6), 0);
    EXPECT_EQ(bitmap_get_error(out.get()), kBitmapBadTransform);
    // Columns 3 to 5 run past the 5-wide source.
    EXPECT_EQ(bitmap_extract(source.get(), 3, 0, 3, 2, out.get(), 0), 0);
    EXPECT_EQ(bitmap_get_error(out.get()), kBitmapOutOfRange);
    // A 2 x 2 region placed at (2, 2) reaches column 3 and row 3, beyond the target.
    EXPECT_EQ(bitmap_copy_region(source.get(), 0, 0, 2, 2, out.get(), 2, 2), 0);  // 3 x 2 target
    EXPECT_EQ(bitmap_get_error(out.get()), kBitmapOutOfRange);
}

TEST(Bitmap, CopiesBetweenAlphaKinds) {
    BitmapPtr translucent(numbered(3, 3, 1)), opaque(numbered(3, 3, 0));
    BitmapPtr target(bitmap_create(3, 3, 1, nullptr));
    // An opaque image pasted into a bitmap with alpha stays opaque.
    ASSERT_EQ(bitmap_copy_region(opaque.get(), 0, 0, 2, 2, target.get(), 1, 1), 1);
    // Source texel (1, 1) lands at (2, 2) because of the (1, 1) offset and keeps alpha 255.
    EXPECT_EQ(raw(target.get(), 2, 2), (Raw{1, 1, 7, 255}));
    // Alpha copied into a bitmap without alpha is cleared.
    BitmapPtr plain(bitmap_create(3, 3, 0, nullptr));
    ASSERT_EQ(bitmap_copy_region(translucent.get(), 0, 0, 1, 1, plain.get(), 0, 0), 1);
    EXPECT_EQ(raw(plain.get(), 0, 0)[3], 0);
    // Cloning replaces the target's alpha kind as well as its pixels.
    ASSERT_EQ(bitmap_clone(translucent.get(), plain.get()), 1);
    EXPECT_EQ(plain->hasAlpha, 1);
    EXPECT_EQ(raw(plain.get(), 2, 1), (Raw{2, 1, 7, 200}));
}

TEST(Bitmap, BlitWithinOneBitmap) {
    // Overlapping source and destination, and reallocation of the source itself.
    BitmapPtr b(numbered(4, 4));
    // The copy behaves like memmove: each (x, y) ends with the original (x - 1, y - 1), so no
    // moved texel was read after being overwritten.
    ASSERT_EQ(bitmap_copy_region(b.get(), 0, 0, 3, 3, b.get(), 1, 1), 1);
    for (int y = 1; y < 4; ++y)
        for (int x = 1; x < 4; ++x)
            EXPECT_EQ(raw(b.get(), x, y), (Raw{uint8_t(x - 1), uint8_t(y - 1), 7, 200}));
    BitmapPtr c(numbered(4, 2));
    // A quarter turn of the 3 x 2 region makes c 2 x 3 while c is also the source being read.
    ASSERT_EQ(bitmap_extract(c.get(), 1, 0, 3, 2, c.get(), 1), 1);
    int w, h;
    bitmap_get_size(c.get(), &w, &h);
    EXPECT_EQ(w * 10 + h, 23);
    EXPECT_EQ(raw(c.get(), 1, 0), (Raw{1, 0, 7, 200}));
    // New (0, 0) is the turned bitmap's (0, 1), which holds original texel (2, 1).
    ASSERT_EQ(bitmap_crop(c.get(), 0, 1, 2, 2, c.get()), 1);
    EXPECT_EQ(raw(c.get(), 0, 0), (Raw{2, 1, 7, 200}));
}

TEST(Bitmap, ResizeCanvasAlignments) {
    const uint8_t fill[4] = {9, 9, 9, 9};
    BitmapPtr b(numbered(4, 4));
    // The 4 x 4 image is centred in 8 columns, at offset (8 - 4) / 2 = 2, and its top two rows are
    // kept, so (2, 0) holds original (0, 0) and column 6 is fill.
    ASSERT_EQ(bitmap_resize_canvas(b.get(), 8, 2, fill, 1), 1);  // columns centred, rows top
    int w, h;
    bitmap_get_size(b.get(), &w, &h);
    EXPECT_EQ(w * 10 + h, 82);
    EXPECT_EQ(raw(b.get(), 2, 0), (Raw{0, 0, 7, 200}));
    EXPECT_EQ(raw(b.get(), 5, 1), (Raw{3, 1, 7, 200}));
    EXPECT_EQ(raw(b.get(), 6, 0), (Raw{9, 9, 9, 9}));
    BitmapPtr c(numbered(4, 4));
    // Right alignment keeps original columns 2 and 3, and bottom alignment starts the image at row
    // 6 - 4 = 2, so (1, 5) holds original (3, 3).
    ASSERT_EQ(bitmap_resize_canvas(c.get(), 2, 6, fill, 2 | (2 << 2)), 1);  // right and bottom
    EXPECT_EQ(raw(c.get(), 0, 2), (Raw{2, 0, 7, 200}));
    EXPECT_EQ(raw(c.get(), 1, 5), (Raw{3, 3, 7, 200}));
    EXPECT_EQ(raw(c.get(), 0, 1), (Raw{9, 9, 9, 9}));
    // A zero width is refused and leaves the 2 x 6 canvas as it was.
    EXPECT_EQ(bitmap_resize_canvas(c.get(), 0, 6, fill, 0), 0);
    bitmap_get_size(c.get(), &w, &h);
    EXPECT_EQ(w * 10 + h, 26);
}

}  // namespace
}  // namespace ortex
