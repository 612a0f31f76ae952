// Image allocation and the planar-to-interleaved copy at every processor level.

#include <cstring>

#include "VpTestSupport.h"
#include "vp/VpImage.h"

namespace {

using vptest::bitsOf;

// The step is the row size in bytes rounded up to a multiple of 32. For three floats: 1 pixel is
// 12 bytes, giving 32; 3 pixels are 36, giving 64; 8 pixels are 96, already a multiple. For three
// bytes: 10 pixels are 30, giving 32; 11 pixels are 33, giving 64; 641 pixels are 1923, giving
// 1952.
TEST(VpImage, RowStepsArePaddedTo32Bytes) {
    struct Case {
        bool floats;
        int32_t width, height, step;
    };
    const Case cases[] = {
        {true, 1, 1, 32},   {true, 2, 1, 32},     {true, 3, 1, 64},
        {true, 8, 8, 96},   {true, 640, 3, 7680}, {false, 10, 1, 32},
        {false, 11, 1, 64}, {false, 1, 5, 32},    {false, 641, 2, 1952},
    };
    vptest::forEachLevel([&](int32_t) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (c.floats ? "32f " : "8u ") << c.width << "x" << c.height);
            // Starting from -1 shows whether the allocator wrote the step at all.
            int32_t step = -1;
            void* p = c.floats ? static_cast<void*>(vpImageAlloc32f3(c.width, c.height, &step))
                               : static_cast<void*>(vpImageAlloc8u3(c.width, c.height, &step));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(step, c.step);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
            // Filling step × height bytes requires the padding at the end of each row to be part
            // of the allocation too.
            std::memset(p, 0x3C, static_cast<size_t>(step) * c.height);  // whole block is usable
            vpImageFree(p);
        }
        // Freeing a null pointer must be accepted.
        vpImageFree(nullptr);
    });
}

// The step is written even when the block is refused, as long as the row size fits in int32.
// 0x10000000 × 12 bytes and 178956971 × 12 = 2147483652 both exceed 2147483647, so the step is 0.
// A row of 100000 pixels is 1200000 bytes, already a multiple of 32, but 1200000 × 100000 bytes is
// far beyond 2^31.
TEST(VpImage, BadSizesGiveNoImage) {
    struct Case {
        int32_t width, height, step;  // expected *step
    };
    const Case floatCases[] = {
        {0, 5, 0},
        {5, 0, 0},
        {-1, 5, 0},
        {5, -7, 0},
        // Sizes are computed in 64 bits: a row wider than int32 and a block of 2^31 bytes or
        // more give no image instead of a wrapped, too small one.
        {0x10000000, 1, 0},
        {100000, 100000, 1200000},
        {178956971, 1, 0},
    };
    vptest::forEachLevel([&](int32_t) {
        for (const Case& c : floatCases) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
            int32_t step = -1;
            EXPECT_EQ(vpImageAlloc32f3(c.width, c.height, &step), nullptr);
            EXPECT_EQ(step, c.step);
        }
        int32_t step = -1;
        EXPECT_EQ(vpImageAlloc8u3(0, 5, &step), nullptr);
        EXPECT_EQ(step, 0);
        // 0x7FFFFFFF × 3 bytes does not fit a row, so the step stays 0. 40000 × 3 = 120000 is a
        // valid step, but 120000 × 40000 bytes is too large for a block.
        EXPECT_EQ(vpImageAlloc8u3(0x7FFFFFFF, 1, &step), nullptr);
        EXPECT_EQ(step, 0);
        EXPECT_EQ(vpImageAlloc8u3(40000, 40000, &step), nullptr);
        EXPECT_EQ(step, 120000);
        // Without somewhere to store the step, even a valid size yields no image.
        EXPECT_EQ(vpImageAlloc32f3(4, 4, nullptr), nullptr);
        EXPECT_EQ(vpImageAlloc8u3(4, 4, nullptr), nullptr);
    });
}

// Planes of width x height floats with a padded row step; every value distinct, some NaNs.
struct PlanarImage {
    // src.step is in bytes: 4 × (width + pad). Each plane gets 4 extra floats after the last row.
    // Every value embeds its index, and its plane as well except at the NaN spots, so a copy that
    // takes the wrong element or plane shows up in the bit comparison.
    PlanarImage(int width, int height, int padFloats) : step(4 * (width + padFloats)) {
        for (int k = 0; k < 3; ++k) {
            data[k].resize(static_cast<size_t>(width + padFloats) * height + 4);
            for (size_t i = 0; i < data[k].size(); ++i) {
                // Indices with i % 97 == 13 get NaN bit patterns that also carry the index. The
                // test therefore has to compare bits, since NaN never compares equal as a float.
                data[k][i] = vptest::floatOf(i % 97 == 13 ? 0x7FA00000u + static_cast<uint32_t>(i)
                                                          : 0x3F800000u + static_cast<uint32_t>(i * 3 + k));
            }
            planes[k] = data[k].data();
        }
    }
    std::vector<float> data[3];
    const float* planes[3];
    int32_t step;
};

void expectInterleaved(const PlanarImage& src, int width, int height, size_t dstOffset, int dstPadBytes) {
    // Each destination pixel is three floats, 12 bytes. dstPadBytes extra bytes per row must stay
    // untouched.
    const int32_t dstStep = 12 * width + dstPadBytes;
    vptest::GuardedBuffer dst(static_cast<size_t>(dstStep) * height, dstOffset);
    ASSERT_EQ(vpCopyPlanarToInterleaved32f3(src.planes, src.step, dst.as<float>(), dstStep, {width, height}),
              VpOk);
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = dst.data() + static_cast<size_t>(y) * dstStep;
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < 3; ++k) {
                uint32_t got;
                // memcpy takes the raw bit pattern, so NaN payloads and signed zeros are compared
                // exactly rather than as float values.
                std::memcpy(&got, row + 12 * x + 4 * k, 4);
                // The source row is found by byte offset, because src.step counts bytes, not
                // floats.
                const float* plane = reinterpret_cast<const float*>(
                    reinterpret_cast<const unsigned char*>(src.planes[k]) + y * src.step);
                ASSERT_EQ(got, bitsOf(plane[x])) << "pixel " << x << "," << y << " channel " << k;
            }
        }
        // The copy may write only the 12 × width data bytes of each row, never the row padding.
        for (int b = 12 * width; b < dstStep; ++b) {
            ASSERT_EQ(row[b], vptest::kGuard) << "row padding written in row " << y;
        }
    }
    ASSERT_TRUE(dst.guardsIntact());
}

TEST(VpImage, PlanarCopyMatchesAtEveryDestinationAlignment) {
    vptest::forEachLevel([](int32_t) {
        for (int width = 1; width <= 9; ++width) {
            for (int height : {1, 3}) {
                for (int srcPad : {0, 3}) {
                    const PlanarImage src(width, height, srcPad);
                    // Offsets of 0, 4, 8 and 12 bytes place the destination at every float
                    // position within a 16-byte boundary. Widths 1 to 9 cover both full and
                    // partial groups of pixels.
                    for (size_t dstOffset : {0u, 4u, 8u, 12u}) {
                        for (int dstPad : {0, 20}) {
                            SCOPED_TRACE(testing::Message() << width << "x" << height << " src pad " << srcPad
                                                            << " dst +" << dstOffset << " pad " << dstPad);
                            expectInterleaved(src, width, height, dstOffset, dstPad);
                        }
                    }
                }
            }
        }
    });
}

TEST(VpImage, GaplessAndLargeCopiesMatchTheRowByRowResult) {
    vptest::forEachLevel([](int32_t) {
        // Rows without gaps on both sides take the single-long-row form.
        const PlanarImage tile(8, 8, 0);
        expectInterleaved(tile, 8, 8, 0, 0);
        expectInterleaved(tile, 8, 8, 4, 0);
        const PlanarImage odd(7, 5, 0);
        expectInterleaved(odd, 7, 5, 8, 0);
        // More than 512 KiB of traffic, where streaming stores may be chosen.
        const PlanarImage big(301, 120, 1);
        expectInterleaved(big, 301, 120, 0, 4);
    });
}

TEST(VpImage, PlanarCopyRefusesBadArgumentsBeforeWriting) {
    vptest::forEachLevel([](int32_t) {
        const PlanarImage src(4, 2, 0);
        vptest::GuardedBuffer dst(96, 0);
        float* d = dst.as<float>();
        // Only the middle plane is null, so the check must examine each plane pointer, not just
        // the array.
        const float* missing[3] = {src.planes[0], nullptr, src.planes[2]};
        struct Case {
            const char* what;
            VpStatus status, expected;
        };
        const Case cases[] = {
            {"null planes", vpCopyPlanarToInterleaved32f3(nullptr, 16, d, 48, {4, 2}), VpErrNullPointer},
            {"null second plane", vpCopyPlanarToInterleaved32f3(missing, 16, d, 48, {4, 2}),
             VpErrNullPointer},
            {"null destination", vpCopyPlanarToInterleaved32f3(src.planes, 16, nullptr, 48, {4, 2}),
             VpErrNullPointer},
            {"null before size", vpCopyPlanarToInterleaved32f3(missing, 16, d, 48, {0, 2}), VpErrNullPointer},
            {"width 0", vpCopyPlanarToInterleaved32f3(src.planes, 16, d, 48, {0, 2}), VpErrSize},
            {"height -1", vpCopyPlanarToInterleaved32f3(src.planes, 16, d, 48, {4, -1}), VpErrSize},
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.status, c.expected) << c.what;
        // No refused call may write anything into the destination buffer.
        EXPECT_TRUE(dst.untouched());
    });
}

}  // namespace
