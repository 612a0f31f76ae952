/*
 * Checks ConvertRendererFrame, which turns a renderer frame stored bottom row first, as BGR with
 * padded rows, into a top-down RGB888 QImage. It also checks that the function returns a null
 * image for missing or impossible input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/FrameConversion.h"

TEST(FrameConversion, BottomUpPaddedBgrBecomesTopDownRgb) {
    // 3 x 2: source rows are 12 bytes (9 used), destination rows 9 bytes.
    const int w = 3, h = 2, rowBytes = RendererRowBytes(w);
    ASSERT_EQ(rowBytes, 12);
    // Pad bytes are 0xEE, so any pad byte read into the image would show up as a wrong value.
    std::vector<uint8_t> source(size_t(rowBytes) * h, 0xEE);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &source[size_t(row) * rowBytes + 3 * x];
            p[0] = uint8_t(10 * row + x);        // B
            p[1] = uint8_t(100 + 10 * row + x);  // G
            p[2] = uint8_t(200 + 10 * row + x);  // R
        }
    const QImage image = ConvertRendererFrame(source.data(), w, h, rowBytes);
    ASSERT_EQ(image.size(), QSize(w, h));
    ASSERT_EQ(image.format(), QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        const int sourceRow = h - 1 - y;  // the bottom source row is the top image row
        const uint8_t* line = image.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            EXPECT_EQ(line[3 * x + 0], 200 + 10 * sourceRow + x);
            EXPECT_EQ(line[3 * x + 1], 100 + 10 * sourceRow + x);
            EXPECT_EQ(line[3 * x + 2], 10 * sourceRow + x);
        }
    }
    // Image pixel (0, 0) comes from source row 1, x 0: B 10, G 110, R 210, hence qRgb(210, 110,
    // 10).
    EXPECT_EQ(image.pixel(0, 0), qRgb(210, 110, 10));
}

TEST(FrameConversion, RefusesMissingOrImpossibleInput) {
    std::vector<uint8_t> source(64);
    EXPECT_TRUE(ConvertRendererFrame(nullptr, 2, 2, 8).isNull());
    EXPECT_TRUE(ConvertRendererFrame(source.data(), 0, 2, 8).isNull());
    EXPECT_TRUE(ConvertRendererFrame(source.data(), 2, -1, 8).isNull());
    // Four pixels need 12 bytes, more than the 8 given per row.
    EXPECT_TRUE(ConvertRendererFrame(source.data(), 4, 2, 8).isNull());  // rows shorter than the pixels
}
