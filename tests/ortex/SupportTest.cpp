/*
 * Exercises the support routines: filled 2D and 3D array allocation, bit and rounding helpers, C
 * string helpers whose returned strings are released here with std::free, whole reads and writes
 * over a pipe, and byte and float image buffers with their conversions, arithmetic and clamping.
 * Images are held by unique_ptr with deleters that call the matching free functions.
 */
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ortex/Arrays.h"
#include "ortex/FdIo.h"
#include "ortex/ImageBuffers.h"
#include "ortex/LogOutput.h"
#include "ortex/NumberUtil.h"
#include "ortex/StringUtil.h"

namespace ortex {
namespace {

TEST(Arrays, FilledRowsAndRelease) {
    const uint8_t fill[4] = {1, 2, 3, 4};
    // Three rows of five elements of four bytes each, with every element set to the four fill
    // bytes.
    auto** rows = reinterpret_cast<uint8_t**>(alloc_2d_array(3, 5, 4, fill));
    ASSERT_NE(rows, nullptr);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(std::memcmp(rows[i] + 4 * j, fill, 4), 0);
    free_2d_array(3, 5, reinterpret_cast<void**>(rows));
    // A null array is passed to check that freeing it is accepted.
    free_2d_array(3, 5, nullptr);
    EXPECT_EQ(alloc_2d_array(0, 5, 4, fill), nullptr);
    // 2^60 elements of 16 bytes need 2^64 bytes, which overflows a 64-bit size, so the call must
    // return null instead of allocating.
    EXPECT_EQ(alloc_2d_array(1, 1L << 60, 16, nullptr), nullptr);  // size overflow refused
    auto*** cube = reinterpret_cast<uint8_t***>(alloc_3d_array(2, 3, 4, 4, fill));
    ASSERT_NE(cube, nullptr);
    // The cube has 2 by 3 rows of 4 elements of 4 bytes, so byte 15 of cube[1][2] is the last byte
    // of the last element, fill[3] = 4.
    EXPECT_EQ(cube[1][2][15], 4);
    free_3d_array(2, 3, 4, reinterpret_cast<void***>(cube));
}

TEST(Numbers, BitRoutines) {
    EXPECT_FALSE(IsPowerOfTwo(0));
    EXPECT_TRUE(IsPowerOfTwo(1));
    EXPECT_TRUE(IsPowerOfTwo(4096));
    EXPECT_FALSE(IsPowerOfTwo(12));
    EXPECT_TRUE(IsPowerOfTwo(0x80000000u));
    EXPECT_EQ(next_power_of_two(5), 8u);
    EXPECT_EQ(next_power_of_two(8), 8u);
    EXPECT_EQ(next_power_of_two(0), 1u);
    EXPECT_EQ(bits_needed(8), 4);
    EXPECT_EQ(bits_needed(0), 0);
    EXPECT_EQ(reverse_bits32(1), 0x80000000u);
    EXPECT_EQ(reverse_bits32(0x12345678u), 0x1e6a2c48u);
    EXPECT_EQ(byte_swap32(0x11223344u), 0x44332211u);
    EXPECT_EQ(byte_swap16(0x1122u), 0x2211u);
    EXPECT_EQ(round_half_away(-2.5), -3.0);
    EXPECT_EQ(round_half_away(2.5), 3.0);
    EXPECT_EQ(round_half_away(-2.4), -2.0);
    const uint8_t a[4] = {0, 10, 20, 30}, b[4] = {1, 8, 20, 33};
    EXPECT_EQ(rgba_distance_sq(a, b), 1 + 4 + 0 + 9);
    // expand_bits(16, 5) = 132 is 16 << 3 = 128 with the top three bits of the value, 16 >> 2 = 4,
    // placed in the low bits; 31 and 15 reach 255 the same way.
    EXPECT_EQ(expand_bits(31, 5), 255);
    EXPECT_EQ(expand_bits(16, 5), 132);
    EXPECT_EQ(expand_bits(15, 4), 255);
    EXPECT_EQ(expand_bits(3, 3), 0);
    // quantise_to_bits(128, 5) = 16 is 128 >> 3, which keeps the top five bits.
    EXPECT_EQ(quantise_to_bits(255, 5), 31);
    EXPECT_EQ(quantise_to_bits(128, 5), 16);
}

TEST(Strings, Routines) {
    std::unique_ptr<char, decltype(&std::free)> trimmed(string_trim_copy("--ab--", "-"), std::free);
    EXPECT_STREQ(trimmed.get(), "ab");
    EXPECT_EQ(string_all_in_set("", "xyz"), 1);
    EXPECT_EQ(string_all_in_set("xyx", "xyz"), 1);
    EXPECT_EQ(string_all_in_set("xa", "xyz"), 0);
    EXPECT_EQ(string_compare_nocase("Hello", "hELLO"), 0);
    EXPECT_LT(string_compare_nocase("abc", "abd"), 0);
    char text[16] = "abc";
    // The limit 5 is the length of the whole result, so only "de" of "defgh" is appended to "abc".
    string_append_limited(text, 5, "defgh");
    EXPECT_STREQ(text, "abcde");
    char spaced[] = "  x y \t\n";
    EXPECT_STREQ(string_trim_spaces(spaced), "x y");
    std::unique_ptr<char, decltype(&std::free)> copy(string_duplicate("dup"), std::free);
    EXPECT_STREQ(copy.get(), "dup");
    char* formatted = nullptr;
    // The return value 4 is the length of "42-x", not counting the terminator.
    EXPECT_EQ(format_alloc(&formatted, "%d-%s", 42, "x"), 4);
    EXPECT_STREQ(formatted, "42-x");
    std::free(formatted);
}

TEST(FileDescriptors, WholeTransfers) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char a[] = "hello ", b[] = "world";
    struct iovec out[2] = {{a, 6}, {b, 5}};
    EXPECT_EQ(writev_all(fds[1], out, 2), 11);
    EXPECT_EQ(write_all(fds[1], "!", 1), 1);
    close(fds[1]);
    // The buffers are zero-initialised, so second can be compared as a C string after a partial
    // read.
    char first[4] = {}, second[16] = {};
    struct iovec in[2] = {{first, 3}, {second, sizeof second}};
    // Only 12 bytes were written and the write end is closed, so the 19-byte request ends early:
    // first takes "hel" and second takes the remaining 9 bytes.
    EXPECT_EQ(readv_all(fds[0], in, 2), 12);  // stops at end of file
    EXPECT_EQ(std::string(first, 3), "hel");
    EXPECT_STREQ(second, "lo world!");
    char rest[4];
    // Once end of file is reached, the read returns 0.
    EXPECT_EQ(read_all(fds[0], rest, sizeof rest), 0);
    close(fds[0]);
}

struct FloatDeleter {
    void operator()(FloatImage* i) const { FreeFloatImage(i); }
};
struct ByteDeleter {
    void operator()(ByteImage* i) const { FreeByteImage(i); }
};

TEST(ImageBuffers, ConversionsAndClamp) {
    std::unique_ptr<ByteImage, ByteDeleter> bytes(CreateByteImage()), grey(CreateByteImage());
    bytes->width = 3;
    bytes->height = 2;
    // Each row holds three texels of four bytes (12 bytes), so byte i goes to row i / 12; values
    // 10 * i stay below 256 for i up to 23.
    for (int i = 0; i < 24; ++i)
        bytes->rows[i / 12][i % 12] = uint8_t(10 * i);
    ByteTexel(bytes.get(), 1, 1)[3] = 128;
    // The alpha of texel (1, 1), set to 128, appears in channels 0 and 2 of the grey image.
    ByteAlphaToGrey(bytes.get(), grey.get());
    EXPECT_EQ(ByteTexel(grey.get(), 1, 1)[0], 128);
    EXPECT_EQ(ByteTexel(grey.get(), 1, 1)[2], 128);
    std::unique_ptr<FloatImage, FloatDeleter> f(CreateFloatImage(4, 3)), g(CreateFloatImage(4, 3));
    // A width of 5000 is refused, and the call returns null.
    EXPECT_EQ(CreateFloatImage(5000, 1), nullptr);
    // The float image takes the byte image's 3 by 2 size, encoded as 32; with 0 as the second
    // argument, alpha reads back as 255 even though the byte alpha was 128.
    ByteToFloatImage(bytes.get(), 0, f.get());
    EXPECT_EQ(f->width * 10 + f->height, 32);
    // Texel (2, 1) channel 1 sits at byte 2 * 4 + 1 = 9 of row 1.
    EXPECT_EQ(FloatTexel(f.get(), 2, 1)[1], float(bytes->rows[1][9]));
    EXPECT_EQ(FloatTexel(f.get(), 1, 1)[3], 255.0f);
    // g becomes f minus bytes: alpha is 255 - 128 = 127, and channel 0 cancels to 0.
    SubtractByteImage(g.get(), f.get(), bytes.get());
    EXPECT_EQ(FloatTexel(g.get(), 1, 1)[3], 127.0f);
    EXPECT_EQ(FloatTexel(g.get(), 1, 1)[0], 0.0f);
    AddFloatImages(g.get(), f.get(), f.get());
    EXPECT_EQ(FloatTexel(g.get(), 2, 0)[2], 2 * float(bytes->rows[0][10]));
    // The first argument is the destination, so f now holds g's doubled values.
    EXPECT_TRUE(CopyFloatImage(f.get(), g.get()));
    EXPECT_EQ(FloatTexel(f.get(), 2, 0)[2], 2 * float(bytes->rows[0][10]));
    EXPECT_DOUBLE_EQ(ByteImageSquaredError(bytes.get(), bytes.get()), 0.0);

    // One over-bright texel spreads a quarter of its excess to each neighbour.
    f->width = 3;
    f->height = 3;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c)
                FloatTexel(f.get(), x, y)[c] = 100.0f;
    // 300 exceeds the 255 cap by 45, so each of the four neighbours gains 45 / 4 = 11.25 and
    // reaches 111.25, while corner (0, 0) stays at 100.
    FloatTexel(f.get(), 1, 1)[0] = 300.0f;
    ClampFloatImage(f.get(), 1, 0.0f, 255.0f);
    EXPECT_EQ(FloatTexel(f.get(), 1, 1)[0], 255.0f);
    EXPECT_EQ(FloatTexel(f.get(), 0, 1)[0], 111.25f);
    EXPECT_EQ(FloatTexel(f.get(), 1, 2)[0], 111.25f);
    EXPECT_EQ(FloatTexel(f.get(), 0, 0)[0], 100.0f);
}

}  // namespace
}  // namespace ortex
