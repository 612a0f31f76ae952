// Copy and fill of 32-bit arrays at every processor level: exact bytes, nothing outside them.

#include <cstring>

#include "VpTestSupport.h"
#include "vp/VpArray.h"

namespace {

using vptest::GuardedBuffer;

// Byte i is (i·131 + seed) mod 251. With seed 0 that gives 0, 131, 11, 142. The period of 251
// bytes is a multiple of neither 4 nor 64, so a copy that lands a word or a block off gives
// different bytes.
void fillSource(unsigned char* p, size_t bytes, unsigned seed) {
    for (size_t i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>((i * 131 + seed) % 251);
}

// Copies `count` elements from a source `srcOffset` bytes past a 64-byte boundary to a
// destination `dstOffset` past one, through both element types.
void expectCopy(size_t count, size_t srcOffset, size_t dstOffset) {
    // For example, 17 elements are 68 bytes, one word past a 64-byte block.
    const size_t bytes = 4 * count;
    GuardedBuffer src(bytes, srcOffset);
    // Seeding with count plus offset gives each case different contents, so bytes left over from a
    // previous case cannot pass the comparison.
    fillSource(src.data(), bytes, static_cast<unsigned>(count + srcOffset));
    // The same source goes through the float and the int32 entry points, each into a fresh
    // destination.
    for (bool asFloat : {true, false}) {
        GuardedBuffer dst(bytes, dstOffset);
        const VpStatus status =
            asFloat ? vpCopy32f(src.as<float>(), dst.as<float>(), static_cast<int32_t>(count))
                    : vpCopy32s(src.as<int32_t>(), dst.as<int32_t>(), static_cast<int32_t>(count));
        ASSERT_EQ(status, VpOk);
        // Bytes are compared rather than floats, because the source bytes form arbitrary bit
        // patterns, NaNs included, which a float comparison would reject.
        ASSERT_EQ(std::memcmp(dst.data(), src.data(), bytes), 0)
            << count << " elements, offsets " << srcOffset << "/" << dstOffset;
        ASSERT_TRUE(dst.guardsIntact()) << count << " elements, offsets " << srcOffset << "/" << dstOffset;
    }
}

TEST(VpArray, ShortCopiesAtEveryOffsetReproduceTheSource) {
    vptest::forEachLevel([](int32_t) {
        // That is 20 · 16 · 16 = 5120 cases per level, each copied twice.
        for (size_t count = 1; count <= 20; ++count) {
            for (size_t so = 0; so < 16; ++so) {
                for (size_t d = 0; d < 16; ++d)
                    expectCopy(count, so, d);
            }
        }
    });
}

TEST(VpArray, BlockCopiesTakeEveryAlignmentPath) {
    // Lengths past the 64-byte block paths, sources on and off the shifted-load offsets.
    vptest::forEachLevel([](int32_t) {
        // Sixteen elements fill exactly one 64-byte block, and 17 go one word past it; the larger
        // counts add several blocks plus a tail.
        for (size_t count : {16u, 17u, 23u, 31u, 64u, 65u, 100u, 257u, 1000u}) {
            // Offsets 1 and 13 are not word-aligned, while 0, 4, 8 and 12 are.
            for (size_t so : {0u, 1u, 4u, 8u, 12u, 13u}) {
                for (size_t d : {0u, 4u, 8u, 12u, 3u})
                    expectCopy(count, so, d);
            }
        }
    });
}

TEST(VpArray, AlignedCopiesGiveTheSameBytesInBothDirections) {
    // Aligned source and destination at page distances that choose forward and backward copies.
    vptest::forEachLevel([](int32_t) {
        for (size_t count : {16u, 29u, 64u, 77u, 300u}) {
            const size_t bytes = 4 * count;
            for (size_t srcPage : {0u, 16u, 160u, 176u, 3936u, 4000u}) {
                for (size_t dstPage : {0u, 16u, 160u, 3952u}) {
                    // There are 24576 bytes of kGuard. Rounding up to a 4096 boundary uses at most
                    // 4095 of them, and what remains still holds both regions and their guard
                    // bytes.
                    std::vector<unsigned char> arena(4 * 4096 + 8192, vptest::kGuard);
                    unsigned char* base = reinterpret_cast<unsigned char*>(
                        (reinterpret_cast<uintptr_t>(arena.data()) + 4095) & ~uintptr_t{4095});
                    unsigned char* src = base + srcPage;
                    // The source ends by base + 4000 + 1200 = 5200, and the destination starts at
                    // base + 8192, so the two never overlap.
                    unsigned char* dst = base + 2 * 4096 + dstPage;
                    fillSource(src, bytes, static_cast<unsigned>(srcPage + count));
                    ASSERT_EQ(vpCopy32s(reinterpret_cast<const int32_t*>(src),
                                        reinterpret_cast<int32_t*>(dst), static_cast<int32_t>(count)),
                              VpOk);
                    ASSERT_EQ(std::memcmp(src, dst, bytes), 0) << count << " " << srcPage << " " << dstPage;
                    // The bytes just past and just before the destination are still kGuard from
                    // the arena fill unless the copy wrote outside its range.
                    ASSERT_EQ(dst[bytes], vptest::kGuard);
                    ASSERT_EQ(dst[-1], vptest::kGuard);
                }
            }
        }
    });
}

TEST(VpArray, CopiesAboveOneMebibyteReproduceTheSource) {
    // That is 262149 elements, or 1048596 bytes, just over one mebibyte.
    const size_t count = (size_t{1} << 18) + 5;
    vptest::forEachLevel([&](int32_t) {
        // The pair (3, 5) puts neither pointer on a word boundary.
        for (auto [so, d] : {std::pair<size_t, size_t>{0, 0}, {4, 0}, {0, 4}, {8, 16}, {3, 5}}) {
            expectCopy(count, so, d);
        }
    });
}

TEST(VpArray, FillsWriteThePatternBytesAtEveryOffset) {
    // Four distinct bytes make a misordered or shifted write visible.
    const uint32_t pattern = 0x11223344u;
    vptest::forEachLevel([&](int32_t) {
        for (size_t count = 1; count <= 70; ++count) {
            for (size_t offset = 0; offset < 16; ++offset) {
                GuardedBuffer dst(4 * count, offset);
                ASSERT_EQ(
                    vpSet32s(static_cast<int32_t>(pattern), dst.as<int32_t>(), static_cast<int32_t>(count)),
                    VpOk);
                for (size_t i = 0; i < count; ++i) {
                    uint32_t got;
                    // Reading through memcpy avoids an unaligned int32 load at odd offsets.
                    std::memcpy(&got, dst.data() + 4 * i, 4);
                    ASSERT_EQ(got, pattern) << count << " elements at offset " << offset << ", element " << i;
                }
                ASSERT_TRUE(dst.guardsIntact()) << count << " elements at offset " << offset;
            }
        }
    });
}

TEST(VpArray, FloatFillsKeepTheBitPattern) {
    // -0.0 keeps its sign bit; a signalling NaN keeps its payload.
    vptest::forEachLevel([](int32_t) {
        // Besides the commented cases, 0xFFC00001 is a negative quiet NaN with a payload,
        // 0x00000001 is the smallest subnormal, and 0x3F800000 is 1.0.
        for (uint32_t bits : {0x80000000u, 0x7FA12345u, 0xFFC00001u, 0x00000001u, 0x3F800000u}) {
            for (size_t offset : {0u, 2u, 4u}) {
                // 67 elements are 268 bytes, four blocks and a 12-byte tail.
                GuardedBuffer dst(4 * 67, offset);
                ASSERT_EQ(vpSet32f(vptest::floatOf(bits), dst.as<float>(), 67), VpOk);
                for (size_t i = 0; i < 67; ++i) {
                    uint32_t got;
                    std::memcpy(&got, dst.data() + 4 * i, 4);
                    ASSERT_EQ(got, bits) << std::hex << bits << " element " << std::dec << i;
                }
                ASSERT_TRUE(dst.guardsIntact());
            }
        }
    });
}

TEST(VpArray, LargeFillsAtAnyAlignmentWriteEveryElement) {
    // That is 1048588 bytes.
    const size_t count = 262144 + 3;  // above the streaming threshold
    vptest::forEachLevel([&](int32_t) {
        for (size_t offset : {0u, 1u, 2u, 4u}) {
            GuardedBuffer dst(4 * count, offset);
            ASSERT_EQ(vpSet32s(-123456789, dst.as<int32_t>(), static_cast<int32_t>(count)), VpOk);
            for (size_t i = 0; i < count; ++i) {
                int32_t got;
                std::memcpy(&got, dst.data() + 4 * i, 4);
                ASSERT_EQ(got, -123456789) << "offset " << offset << " element " << i;
            }
            ASSERT_TRUE(dst.guardsIntact());
        }
    });
}

TEST(VpArray, ErrorsComeBeforeAnyWrite) {
    vptest::forEachLevel([](int32_t) {
        GuardedBuffer src(64, 0);
        GuardedBuffer dst(64, 0);
        float* s = src.as<float>();
        float* d = dst.as<float>();
        int32_t* si = src.as<int32_t>();
        int32_t* di = dst.as<int32_t>();
        struct Case {
            const char* what;
            VpStatus status;
            VpStatus expected;
        };
        // Every status is computed while the array is built, before any check, so dst has gone
        // through all the calls when untouched() is asked. The null-with-size-0 and
        // null-with-length-−1 cases require the pointer check to come before the size check.
        const Case cases[] = {
            {"copy32f null src", vpCopy32f(nullptr, d, 4), VpErrNullPointer},
            {"copy32f null dst", vpCopy32f(s, nullptr, 4), VpErrNullPointer},
            {"copy32f null before size", vpCopy32f(nullptr, d, 0), VpErrNullPointer},
            {"copy32f length 0", vpCopy32f(s, d, 0), VpErrSize},
            {"copy32f length -1", vpCopy32f(s, d, -1), VpErrSize},
            {"copy32s null src", vpCopy32s(nullptr, di, 4), VpErrNullPointer},
            {"copy32s length -5", vpCopy32s(si, di, -5), VpErrSize},
            {"set32f null", vpSet32f(1.0f, nullptr, 4), VpErrNullPointer},
            {"set32f length 0", vpSet32f(1.0f, d, 0), VpErrSize},
            {"set32s null", vpSet32s(7, nullptr, -1), VpErrNullPointer},
            {"set32s length -1", vpSet32s(7, di, -1), VpErrSize},
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.status, c.expected) << c.what;
        EXPECT_TRUE(dst.untouched());
    });
}

}  // namespace
