/*
 * Tests for the BMP reader and writer, byte-order conversion, the ordered byte stream and the
 * little-endian word file helpers. Most tests write through the library into a TempFile and then
 * inspect or change the raw bytes, using u32At, putU32 and putU16 at fixed little-endian header
 * offsets. The hostile-header test mutates a freshly written valid file for each case and checks
 * that a failed read leaves the target bitmap's size, texels and palette as they were. Each
 * TempFile deletes its file when it goes out of scope.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ortex/BmpFile.h"
#include "ortex/ByteOrder.h"
#include "ortex/ByteStream.h"
#include "ortex/WordFile.h"

namespace ortex {
namespace {

// A file in the test's own temporary folder.
class TempFile {
public:
    // mkstemp creates the file and fills in the XXXXXX; the descriptor is closed at once because
    // the code under test reopens the file by path. A failed mkstemp is only recorded, and the
    // path is kept either way.
    TempFile() {
        char name[] = "/tmp/ortex-test-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const char* path() const { return path_.c_str(); }
    std::vector<uint8_t> read() const {
        std::vector<uint8_t> bytes;
        FILE* f = std::fopen(path_.c_str(), "rb");
        for (int c; (c = std::fgetc(f)) != EOF;)
            bytes.push_back(uint8_t(c));
        std::fclose(f);
        return bytes;
    }
    // Mode "wb" truncates, so each write replaces the whole file rather than appending.
    void write(const std::vector<uint8_t>& bytes) const {
        FILE* f = std::fopen(path_.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

private:
    std::string path_;
};

// Assembles a little-endian word: bytes 4E 00 00 00 give 78.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void putU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// Red 10x + y makes each texel's position readable from one channel, e.g. (1, 1) has red 11; green
// y and blue 99 tell the channels apart.
Bitmap* numbered(int w, int h) {
    Bitmap* b = bitmap_create(w, h, 1, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bitmap_set_pixel(b, x, y, uint8_t(10 * x + y), uint8_t(y), 99, 7);
    return b;
}

TEST(BmpFile, RoundTripAndLayout) {
    TempFile file;
    Bitmap* b = numbered(3, 2);
    ASSERT_EQ(bitmap_write_file(b, file.path(), 0), 1);
    const auto bytes = file.read();
    ASSERT_EQ(bytes.size(), 78u);  // 54 + two rows of 9 bytes and 3 pad bytes
    EXPECT_EQ(u32At(bytes, 2), 78u) << "the file size counts the row padding";
    EXPECT_EQ(u32At(bytes, 10), 54u);
    EXPECT_EQ(u32At(bytes, 18), 3u);
    EXPECT_EQ(bytes[54], 99);  // bottom row first, blue first
    EXPECT_EQ(bytes[56], 1);   // red of texel (0, 1)
    Bitmap* back = bitmap_create_empty(1);
    ASSERT_EQ(bitmap_read_file(back, file.path()), 1);
    // width * 10 + height checks both sides in one comparison: 3 x 2 gives 32.
    ASSERT_EQ(back->width * 10 + back->height, 32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t r, g, bl, a;
            bitmap_get_pixel(back, x, y, &r, &g, &bl, &a);
            // The written alpha of 7 comes back as 255, because the 24-bit file holds no alpha.
            EXPECT_EQ((std::array<int, 4>{r, g, bl, a}), (std::array<int, 4>{10 * x + y, y, 99, 255}));
        }
    EXPECT_EQ(back->fileSize, 78u);
    bitmap_free(back);
    bitmap_free(b);
}

TEST(BmpFile, RegionsAndWriteFailures) {
    TempFile file;
    Bitmap* b = numbered(4, 4);
    // A 2 x 2 region has rows of 6 bytes padded to 8, so 54 + 2 * 8 = 70 bytes.
    ASSERT_EQ(bitmap_write_file_region(b, file.path(), 0, 1, 1, 2, 2), 1);
    EXPECT_EQ(file.read().size(), 70u);
    // Starting at (3, 3), a 2 x 2 region would reach column and row 4 of a 4 x 4 bitmap.
    EXPECT_EQ(bitmap_write_file_region(b, file.path(), 0, 3, 3, 2, 2), 0);
    EXPECT_EQ(bitmap_get_error(b), kBitmapOutOfRange);
    EXPECT_EQ(bitmap_write_file(b, file.path(), 1), 0);  // no compression support
    EXPECT_EQ(bitmap_write_file(b, "/nonexistent-folder/x.bmp", 0), 0);
    EXPECT_EQ(bitmap_get_error(b), kBitmapCannotOpen);
    Bitmap* empty = bitmap_create_empty(0);
    EXPECT_EQ(bitmap_write_file_region(empty, file.path(), 0, 0, 0, 1, 1), 0);
    EXPECT_EQ(bitmap_get_error(empty), kBitmapNoPixels);
    bitmap_free(empty);
    bitmap_free(b);
}

// A valid 2 x 2 24-bit file to mutate.
std::vector<uint8_t> validBmp() {
    // Written to its own temporary file, which is removed once the bytes are read back; a 2 x 2
    // image gives 54 + 2 * 8 = 70 bytes.
    TempFile file;
    Bitmap* b = numbered(2, 2);
    bitmap_write_file(b, file.path(), 0);
    bitmap_free(b);
    return file.read();
}

TEST(BmpFile, HostileHeadersFailAndLeaveTheBitmapIntact) {
    struct Case {
        const char* what;
        void (*mutate)(std::vector<uint8_t>&);
        int error;
    };
    // Offsets used by the mutations: 10 pixel data offset, 14 info header size, 18 width, 22
    // height, 26 planes, 28 bits per texel, 30 compression.
    const Case cases[] = {
        {"signature", [](auto& b) { b[1] = 'X'; }, kBitmapNotBmp},
        {"108-byte info header", [](auto& b) { putU32(b, 14, 108); }, kBitmapBadInfoHeader},
        {"two planes", [](auto& b) { putU16(b, 26, 2); }, kBitmapBadPlanesOrBits},
        {"12 bits", [](auto& b) { putU16(b, 28, 12); }, kBitmapBadPlanesOrBits},
        {"compression 4", [](auto& b) { putU32(b, 30, 4); }, kBitmapBadCompression},
        {"compressed 24 bits", [](auto& b) { putU32(b, 30, 1); }, kBitmapUnsupportedVariant},
        {"8 bits with palette",
         [](auto& b) {
             putU16(b, 28, 8);
             // With 1024 palette bytes plus pixel bytes the file is long enough, so the error is
             // the variant rather than truncation.
             b.resize(54 + 1024 + 16);
         },
         kBitmapUnsupportedVariant},
        {"8 bits, short palette",
         [](auto& b) {
             putU16(b, 28, 8);
             // 100 bytes after the header cannot hold the 1024-byte palette of the previous case,
             // so this read stops at truncation.
             b.resize(54 + 100);
         },
         kBitmapTruncatedFile},
        {"zero width", [](auto& b) { putU32(b, 18, 0); }, kBitmapOutOfRange},
        {"negative height", [](auto& b) { putU32(b, 22, uint32_t(-2)); }, kBitmapOutOfRange},
        {"huge width", [](auto& b) { putU32(b, 18, 0x7fffffff); }, kBitmapOutOfRange},
        {"huge area",
         [](auto& b) {
             putU32(b, 18, 32768);
             putU32(b, 22, 32768);
         },
         kBitmapOutOfRange},
        {"pixel offset inside the header", [](auto& b) { putU32(b, 10, 40); }, kBitmapOutOfRange},
        {"pixel offset past the end", [](auto& b) { putU32(b, 10, 4000); }, kBitmapTruncatedFile},
        {"short pixel data", [](auto& b) { b.resize(b.size() - 1); }, kBitmapTruncatedFile},
        {"large size, short file",
         [](auto& b) {
             // These sides pass the range checks, since the expected error is truncation: 16000 x
             // 16000 texels need far more pixel bytes than the file has.
             putU32(b, 18, 16000);
             putU32(b, 22, 16000);
         },
         kBitmapTruncatedFile},
        {"short header", [](auto& b) { b.resize(30); }, kBitmapTruncatedFile},
        {"empty file", [](auto& b) { b.clear(); }, kBitmapTruncatedFile},
    };
    TempFile file;
    // Each case starts from fresh valid bytes, so only one field differs from a good file.
    for (const Case& c : cases) {
        auto bytes = validBmp();
        c.mutate(bytes);
        file.write(bytes);
        const uint8_t fill[4] = {1, 2, 3, 4};
        // The 3 x 1 pre-filled bitmap is what the read must leave unchanged: 31 encodes its size
        // and red 3 comes from the fill.
        Bitmap* b = bitmap_create(3, 1, 1, fill);
        EXPECT_EQ(bitmap_read_file(b, file.path()), 0) << c.what;
        EXPECT_EQ(bitmap_get_error(b), c.error) << c.what;
        uint8_t r = 0;
        EXPECT_EQ(b->width * 10 + b->height, 31) << c.what;
        // Null channel pointers are accepted, since the call still returns 1.
        EXPECT_EQ(bitmap_get_pixel(b, 2, 0, &r, nullptr, nullptr, nullptr), 1) << c.what;
        EXPECT_EQ(r, 3) << c.what;
        EXPECT_EQ(b->palette, nullptr) << c.what;
        bitmap_free(b);
    }
    Bitmap* b = bitmap_create_empty(1);
    EXPECT_EQ(bitmap_read_file(b, "/nonexistent-folder/x.bmp"), 0);
    EXPECT_EQ(bitmap_get_error(b), kBitmapCannotOpen);
    bitmap_free(b);
}

TEST(BmpFile, PixelDataOffsetIsHonoured) {
    auto bytes = validBmp();
    // Six filler bytes move the pixels to offset 60; reading texel (1, 1) as red 11 shows the
    // reader seeks to the stated offset instead of assuming 54.
    bytes.insert(bytes.begin() + 54, 6, 0xee);  // a gap before the pixels
    putU32(bytes, 10, 60);
    TempFile file;
    file.write(bytes);
    Bitmap* b = bitmap_create_empty(1);
    ASSERT_EQ(bitmap_read_file(b, file.path()), 1);
    uint8_t r, g, bl;
    bitmap_get_pixel(b, 1, 1, &r, &g, &bl, nullptr);
    EXPECT_EQ((std::array<int, 3>{r, g, bl}), (std::array<int, 3>{11, 1, 99}));
    bitmap_free(b);
}

TEST(ByteOrder, Conversions) {
    EXPECT_EQ(ToBigEndian32(0x11223344u), kHostIsBigEndian ? 0x11223344u : 0x44332211u);
    EXPECT_EQ(ToLittleEndian32(0x11223344u), kHostIsBigEndian ? 0x44332211u : 0x11223344u);
    EXPECT_EQ(ToBigEndian16(0x1122u), kHostIsBigEndian ? 0x1122u : 0x2211u);
    EXPECT_EQ(ToBigEndian64(0x1122334455667788ull),
              kHostIsBigEndian ? 0x1122334455667788ull : 0x8877665544332211ull);
    // The 24-bit swap reverses only the low three bytes and drops the top one, so 0xAA112233
    // becomes 0x00332211; the unswapped direction keeps all four bytes.
    EXPECT_EQ(ToLittleEndian24(0xAA112233u), kHostIsBigEndian ? 0x00332211u : 0xAA112233u);
    EXPECT_EQ(ToBigEndian24(0xAA112233u), kHostIsBigEndian ? 0xAA112233u : 0x00332211u);
    // Being usable in static_assert shows the swap is constexpr, and applying it twice gives back
    // the input.
    static_assert(ToBigEndian32(ToBigEndian32(0x01020304u)) == 0x01020304u);
}

TEST(ByteStream, ItemsInTheChosenOrder) {
    TempFile file;
    ByteStream s;
    // In big order the 4- and 2-byte items land most significant byte first, while the 3-byte
    // string keeps its given order.
    ASSERT_EQ(stream_open_file(&s, file.path(), "wb", 0, kOrderBig), 1);
    const uint32_t word = 0x11223344u;
    const uint16_t half = 0x5566u;
    EXPECT_EQ(stream_write(&word, 4, &s), 4u);
    EXPECT_EQ(stream_write(&half, 2, &s), 2u);
    EXPECT_EQ(stream_write("abc", 3, &s), 3u);
    stream_close(&s);
    EXPECT_EQ(file.read(), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 'a', 'b', 'c'}));
    ASSERT_EQ(stream_open_file(&s, file.path(), "rb", 0, kOrderBig), 1);
    uint32_t back = 0;
    EXPECT_EQ(stream_read(&back, 4, &s), 4u);
    EXPECT_EQ(back, word);
    // The position counts bytes consumed, so 4 after one word.
    EXPECT_EQ(stream_tell(&s), 4);
    s.byteOrder = 7;  // no such order: items are refused
    uint16_t item = 0;
    EXPECT_EQ(stream_read(&item, 2, &s), 0u);
    EXPECT_EQ(stream_write(&item, 2, &s), 0u);
    stream_close(&s);
    ByteStream compressed;
    // The library has no compression, so asking for it makes the open fail; the unopened stream
    // then reads nothing, reports position -1 and no end of file.
    EXPECT_EQ(stream_open_file(&compressed, file.path(), "rb", 1, kOrderLittle), 0);
    EXPECT_EQ(stream_read(&back, 4, &compressed), 0u);
    EXPECT_EQ(stream_tell(&compressed), -1);
    EXPECT_EQ(stream_eof(&compressed), 0);
    EXPECT_EQ(stream_has_compression(), 0);
}

TEST(WordFile, LittleEndianWords) {
    FILE* f = std::tmpfile();
    // The first byte read back is 0x04, so words are stored least significant byte first whatever
    // the host order.
    WriteU32(f, 0x01020304u);
    WriteFloat(f, 1.0f);
    std::rewind(f);
    EXPECT_EQ(std::fgetc(f), 0x04);
    std::rewind(f);
    EXPECT_EQ(ReadU32(f), 0x01020304u);
    // 1.0f is stored as its IEEE 754 bit pattern, read back here as the word 0x3f800000.
    EXPECT_EQ(ReadU32(f), 0x3f800000u);
    EXPECT_EQ(ReadU32(f), 0u);  // ran out
    std::fclose(f);
}

}  // namespace
}  // namespace ortex
