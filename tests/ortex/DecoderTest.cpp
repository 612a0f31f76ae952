#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "BlockTestUtil.h"
#include "ortex/BlockFormat.h"
#include "ortex/Decoder.h"

namespace ortex {
namespace {

using namespace ortex::test;

struct Texels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::array<int, 4> at(int x, int y) const {
        const uint8_t* p = &rgba[4 * (size_t(y) * width + x)];
        return {p[0], p[1], p[2], p[3]};
    }
};

// Decodes through the bitmap entry and returns the texels as R, G, B, A.
Texels decode(const std::vector<uint8_t>& data, int width, int height, int rateCode, int wrap = 1,
              int linear = 0, int localBlocks = 0, int colourFormat = 4) {
    Bitmap* bitmap = bitmap_create(width, height, 1, nullptr);
    DecodeToBitmap(data.data(), 1, localBlocks, colourFormat, rateCode, width, height, wrap, linear, bitmap);
    Texels t{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &t.rgba[4 * (size_t(y) * width + x)];
            bitmap_get_pixel(bitmap, x, y, &p[0], &p[1], &p[2], &p[3]);
        }
    bitmap_free(bitmap);
    return t;
}

TEST(BlockOrder, TwiddledAndLinearIndices) {
    struct Case {
        uint32_t h, w, y, x;
        int linear;
        uint32_t index;
    };
    const Case cases[] = {
        {2, 2, 1, 0, 0, 1},  {2, 2, 0, 1, 0, 2}, {2, 2, 1, 1, 0, 3},
        {2, 8, 1, 5, 0, 11},  // the extra column bits sit above the interleaved ones
        {8, 2, 5, 1, 0, 11},  // likewise for rows when the level is taller than wide
        {4, 4, 3, 3, 0, 15}, {4, 4, 2, 1, 0, 6}, {3, 5, 2, 4, 1, 14},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TwiddleBlockIndex(c.h, c.w, c.y, c.x, c.linear), c.index)
            << c.h << "x" << c.w << " (" << c.y << "," << c.x << ")";
}

TEST(LevelSizes, LevelsAndChains) {
    EXPECT_EQ(LevelByteSize(1, 1, 0), 32u);
    EXPECT_EQ(LevelByteSize(256, 256, 0), 32768u);
    EXPECT_EQ(LevelByteSize(1, 1, 1), 32u);
    EXPECT_EQ(LevelByteSize(64, 32, 1), 512u);
    EXPECT_EQ(LevelByteSize(64, 64, 2), 0u);
    EXPECT_EQ(LevelByteSize(4096, 4096, 0), 8388608u);
    EXPECT_EQ(ChainLevelCount(256, 256), 9);
    EXPECT_EQ(ChainLevelCount(8, 2), 4);
    EXPECT_EQ(ChainLevelCount(1, 1), 1);
    uint64_t total = 0;
    for (int s = 256; s >= 1; s /= 2)
        total += LevelByteSize(s, s, 0);
    EXPECT_EQ(total, 43776u);
}

TEST(ColourUnpacking, FieldExpansion) {
    struct Case {
        uint32_t word;
        int localBlocks;
        Colour5 a, b;
    };
    const Case cases[] = {
        {0x80008000u, 0, {{0, 0, 0, 15}}, {{0, 0, 0, 15}}},
        {0x8000u | 0x1eu, 0, {{0, 0, 31, 15}}, {{0, 0, 0, 0}}},  // opaque blue 1111
        {0x7000u | 0x0eu, 0, {{0, 0, 31, 14}}, {{0, 0, 0, 0}}},  // translucent blue 111
        {0x0000u | (0x9u << 8) | (0x4u << 1), 0, {{19, 0, 18, 0}}, {{0, 0, 0, 0}}},
        {(0x5u << 28) | (0xau << 24) | (0x1u << 20) | (0xfu << 16), 0, {{0, 0, 0, 0}}, {{21, 2, 31, 10}}},
        // local blocks: A takes its opacity from bit 31, B's translucent alpha gets a low 1
        {0x8000u | (3u << 10), 1, {{25, 0, 0, 0}}, {{0, 0, 0, 1}}},
    };
    for (const Case& c : cases) {
        Colour5 a, b;
        int local = -1;
        UnpackBlockColours(c.word, 4, c.localBlocks, &a, &b, &local);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(a.c[i], c.a.c[i]) << std::hex << c.word << " A channel " << i;
            EXPECT_EQ(b.c[i], c.b.c[i]) << std::hex << c.word << " B channel " << i;
        }
        EXPECT_EQ(local, c.localBlocks ? 1 : 0);
    }
}

TEST(Decoder, UniformBlocksPerModulationMode) {
    const int ar = 10, ag = 20, ab4 = 5, br = 30, bg = 2, bb = 17;
    const int a8[3] = {Expand5(ar), Expand5(ag), Expand5((ab4 << 1) | (ab4 >> 3))};
    const int b8[3] = {Expand5(br), Expand5(bg), Expand5(bb)};
    const uint32_t colours = OpaqueA(ar, ag, ab4) | OpaqueB(br, bg, bb);
    struct Case {
        int rateCode;
        uint32_t modulation, modeBit;
        int weight, alpha;
    };
    const Case cases[] = {
        {4, 0x00000000u, 0, 0, 255},
        {4, 0x55555555u, 0, 3, 255},
        {4, 0xaaaaaaaau, 0, 5, 255},
        {4, 0xffffffffu, 0, 8, 255},
        {4, 0x55555555u, 1, 4, 255},
        {4, 0xaaaaaaaau, 1, 4, 0},
        {4, 0xffffffffu, 1, 8, 255},
        {2, 0x00000000u, 0, 0, 255},
        {2, 0xffffffffu, 0, 8, 255},
        // interpolated 2-bit layouts (four-neighbour, vertical, horizontal) with every stored
        // value 3, so every interpolated texel averages weight 8 whatever its direction
        {2, 0xfffffffeu, 1, 8, 255},
        {2, 0xffffffffu, 1, 8, 255},
        {2, 0xffefffffu, 1, 8, 255},
    };
    for (const Case& c : cases) {
        const int w = c.rateCode == 2 ? 16 : 8;
        const auto data = UniformBlocks(4, c.modulation, colours | c.modeBit);
        for (int wrap : {0, 1}) {
            Texels t = decode(data, w, 8, c.rateCode, wrap);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < w; ++x) {
                    auto p = t.at(x, y);
                    ASSERT_EQ(p[0], Blend(a8[0], b8[0], c.weight))
                        << "rate " << c.rateCode << " mod " << std::hex << c.modulation;
                    ASSERT_EQ(p[1], Blend(a8[1], b8[1], c.weight));
                    ASSERT_EQ(p[2], Blend(a8[2], b8[2], c.weight));
                    ASSERT_EQ(p[3], c.alpha);
                }
        }
    }
}

TEST(Decoder, OpaqueBlackBlock) {
    Texels t = decode(UniformBlocks(4, 0, 0x80008000u), 8, 8, 4);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(t.at(i % 8, i / 8), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST(Decoder, FourColourTextureTexels) {
    // 2 x 2 blocks in Morton order: (0,0), (1,0), (0,1), (1,1) as (row, column); red only.
    const int red[4] = {0, 16, 8, 31};
    std::vector<uint8_t> data;
    for (int r : red)
        AppendBlock(data, 0, OpaqueA(uint32_t(r), 0, 0) | OpaqueB(uint32_t(r), 0, 0));
    Texels t = decode(data, 8, 8, 4);
    struct Case {
        int x, y, red;
    };
    const Case cases[] = {
        {2, 2, 0},   {6, 2, Expand5(8)}, {2, 6, Expand5(16)},
        {6, 6, 255}, {0, 0, 113},  // all four blocks equally: 2 x (0 + 8 + 16 + 31) = 110, + 110 >> 5
        {3, 2, 16},  {4, 2, 33},         {5, 2, 49},
    };
    for (const Case& c : cases) {
        auto p = t.at(c.x, c.y);
        EXPECT_EQ(p[0], c.red) << c.x << "," << c.y;
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[3], 255);
    }
}

TEST(Decoder, ClampVersusWrapAtEdges) {
    // 4 x 2 blocks with red 0, 8, 16, 31 per block column.
    const int red[4] = {0, 8, 16, 31};
    std::vector<uint8_t> data(8 * 8);
    for (uint32_t by = 0; by < 2; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx) {
            std::vector<uint8_t> block;
            AppendBlock(block, 0, OpaqueA(uint32_t(red[bx]), 0, 0) | OpaqueB(uint32_t(red[bx]), 0, 0));
            std::copy(block.begin(), block.end(), data.begin() + 8 * TwiddleBlockIndex(2, 4, by, bx, 0));
        }
    Texels wrapped = decode(data, 16, 8, 4, 1), clamped = decode(data, 16, 8, 4, 0);
    EXPECT_EQ(wrapped.at(0, 0)[0], 127);   // last and first columns, u = 2
    EXPECT_EQ(clamped.at(0, 0)[0], 33);    // columns 0 and 1, u = 2
    EXPECT_EQ(wrapped.at(15, 0)[0], 191);  // column 3 towards column 0, u = 1
    EXPECT_EQ(clamped.at(15, 0)[0], 255);
    EXPECT_EQ(wrapped.at(10, 5)[0], clamped.at(10, 5)[0]);
}

TEST(Decoder, TwoBitModulationLayouts) {
    // Black A, white B in every block, so each texel's red is the blend weight's share of 255.
    const uint32_t colours = OpaqueA(0, 0, 0) | OpaqueB(31, 31, 31);
    auto redAt = [&](uint32_t modulation, uint32_t modeBit, int x, int y) {
        return decode(UniformBlocks(4, modulation, colours | modeBit), 16, 8, 2).at(x, y)[0];
    };
    auto level = [](int w) { return Blend(0, 255, w); };
    // One bit per texel: the first row's first four texels set.
    EXPECT_EQ(redAt(0x0000000fu, 0, 3, 0), 255);
    EXPECT_EQ(redAt(0x0000000fu, 0, 4, 0), 0);
    // Bit 0 set and bit 20 clear: horizontal interpolation; bit 21 is read in place of bit 20,
    // so the stored texel (4, 2) has value 3.
    const uint32_t horizontal = 1u | 1u << 21;
    EXPECT_EQ(redAt(horizontal, 1, 4, 2), 255);
    EXPECT_EQ(redAt(horizontal, 1, 5, 2), level((0 + 8 + 1) / 2));
    EXPECT_EQ(redAt(horizontal, 1, 4, 1), 0);  // vertical neighbours are ignored
    // Bit 20 set: vertical interpolation.
    const uint32_t vertical = 1u | 1u << 20 | 1u << 21;
    EXPECT_EQ(redAt(vertical, 1, 4, 1), level((0 + 8 + 1) / 2));
    EXPECT_EQ(redAt(vertical, 1, 5, 2), 0);
    // Bit 0 clear: four-neighbour average; bit 1 is read as bit 0, so texel (0, 0) has value 3.
    EXPECT_EQ(redAt(0x2u, 1, 0, 0), 255);
    EXPECT_EQ(redAt(0x2u, 1, 1, 0), level((8 + 0 + 0 + 0 + 2) / 4));
}

TEST(Decoder, PunchThroughTexel) {
    const uint32_t colours = OpaqueA(0, 0, 0) | OpaqueB(31, 0, 0) | 1u;
    auto p = decode(UniformBlocks(4, 0xaaaaaaaau, colours), 8, 8, 4).at(3, 3);
    EXPECT_EQ(p, (std::array<int, 4>{Blend(0, 255, 4), 0, 0, 0}));
    // With local blocks on, bit 15 is the local flag and both colours' opacity comes from bit 31.
    const uint32_t notLocal = OpaqueB(31, 0, 0) | 1u;
    p = decode(UniformBlocks(4, 0xaaaaaaaau, notLocal), 8, 8, 4, 1, 0, /*localBlocks=*/1).at(3, 3);
    EXPECT_EQ(p, (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(Decoder, LocalBlocksTakeWholeNeighbourhoodColours) {
    // Four blocks with local flag (bit 15), both colours opaque (bit 31), mode bit set; red of
    // colour A and B: P 1, 2; Q 3, 4; R 5, 6; S 7, 8. Morton order: P, R, Q, S.
    auto colours = [](uint32_t a, uint32_t b) { return 0x80008001u | a << 10 | b << 26; };
    for (uint32_t pValue : {2u, 3u}) {
        std::vector<uint8_t> data;
        const uint32_t pModulation = pValue << 30 | 3u << 20;  // texel (3, 3), centre texel (2, 2)
        AppendBlock(data, pModulation, colours(1, 2));
        AppendBlock(data, 0, colours(5, 6));
        AppendBlock(data, 1u << 24, colours(3, 4));  // Q's texel (0, 3) has value 1
        AppendBlock(data, 0, colours(7, 8));
        Texels t = decode(data, 8, 8, 4, 1, 0, /*localBlocks=*/1);
        // Texel (3, 3): c = d = 1, so value 2 takes Q's colour A and value 3 R's colour B.
        EXPECT_EQ(t.at(3, 3), (std::array<int, 4>{Expand5(pValue == 2 ? 3 : 6), 0, 0, 255}));
        // The block centre blends its own block's colours directly: value 3 is P's colour B.
        EXPECT_EQ(t.at(2, 2)[0], Expand5(2));
        // Texel (4, 3) lies in Q; c = 1, d = 2 and value 1 give P's colour B.
        EXPECT_EQ(t.at(4, 3)[0], Expand5(2));
    }
}

TEST(Decoder, ExtendedModulationPunchThroughCodes) {
    // One-channel format, mode bit set: the extra bits (colour bits 1-14, 16-17) make each 2-bit
    // value 4 larger; values 2, 6 and 7 are the codes for grey 0, 128 and 255.
    struct Case {
        uint32_t modulation, extra;
        std::array<int, 4> texel;
    };
    const Case cases[] = {
        {0xaaaaaaaau, 0, {0, 0, 0, 255}},
        {0xaaaaaaaau, 0x00037ffeu, {128, 128, 0, 255}},
        {0xffffffffu, 0x00037ffeu, {255, 255, 0, 255}},
    };
    for (const Case& c : cases) {
        Texels t = decode(UniformBlocks(4, c.modulation, c.extra | 1u), 8, 8, 4, 1, 0, 0, /*format=*/1);
        EXPECT_EQ(t.at(5, 6), c.texel) << std::hex << c.modulation << " " << c.extra;
    }
}

TEST(Decoder, OneBitRateDecodesNothing) {
    const uint8_t fill[4] = {1, 2, 3, 4};
    Bitmap* bitmap = bitmap_create(16, 16, 1, fill);
    const auto data = UniformBlocks(4, 0, 0x80008000u);
    DecodeToBitmap(data.data(), 1, 0, 4, kRateCode1Bpp, 16, 16, 1, 0, bitmap);
    uint8_t raw[4];
    bitmap_get_pixel_raw(bitmap, 7, 9, raw);
    EXPECT_EQ(raw[3], 4);
    bitmap_free(bitmap);
}

TEST(Decoder, WrongSizedBitmapIsLeftAlone) {
    const uint8_t fill[4] = {1, 2, 3, 4};
    Bitmap* bitmap = bitmap_create(8, 4, 1, fill);
    const auto data = UniformBlocks(4, 0, 0x80008000u);
    DecodeToBitmap(data.data(), 1, 0, 4, 4, 8, 8, 1, 0, bitmap);
    uint8_t raw[4];
    bitmap_get_pixel_raw(bitmap, 5, 3, raw);
    EXPECT_EQ((std::array<uint8_t, 4>{raw[0], raw[1], raw[2], raw[3]}), (std::array<uint8_t, 4>{1, 2, 3, 4}));
    bitmap_free(bitmap);
}

TEST(Decoder, NonPowerOfTwoBlockCountsReadLinearly) {
    // 3 x 3 blocks: a Morton index would reach past the nine blocks; the decoder reads them in
    // linear order instead, the order in which the compressor writes such levels.
    std::vector<uint8_t> data;
    for (int i = 0; i < 9; ++i)
        AppendBlock(data, 0, OpaqueA(uint32_t(3 * i), 0, 0) | OpaqueB(uint32_t(3 * i), 0, 0));
    Texels twiddled = decode(data, 12, 12, 4, 1, 0), linear = decode(data, 12, 12, 4, 1, 1);
    EXPECT_EQ(twiddled.rgba, linear.rgba);
    EXPECT_EQ(linear.at(6, 10)[0], Expand5(3 * 7));
}

TEST(DecodeTexture, MatchesBitmapDecodeOfTheTopLevel) {
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < 16; ++i)
        AppendBlock(data, 0x9c3a5e71u * (i + 1), OpaqueA(i, 31 - i, i / 2) | (i * 0x1357u << 16) | (i & 1));
    std::vector<uint8_t> out(16 * 16 * 4);
    ASSERT_EQ(DecodeTextureChecked(out.data(), data.data(), data.size(), 16, 16, 0, 0), 1);
    EXPECT_EQ(out, decode(data, 16, 16, 4).rgba);
}

TEST(DecodeTexture, LowerLevelIsCentredWithAClearBorder) {
    std::vector<uint8_t> data = UniformBlocks(4, 0, 0x80008000u);      // 8 x 8 level
    auto level1 = UniformBlocks(4, 0xffffffffu, OpaqueB(31, 31, 31));  // 4 x 4 level, white
    data.insert(data.end(), level1.begin(), level1.end());
    std::vector<uint8_t> out(8 * 8 * 4, 77);
    ASSERT_EQ(DecodeTextureChecked(out.data(), data.data(), data.size(), 8, 8, 2, 0), 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
            const uint8_t* p = &out[4 * (y * 8 + x)];
            std::array<int, 4> expect =
                inside ? std::array<int, 4>{255, 255, 255, 255} : std::array<int, 4>{0, 0, 0, 0};
            ASSERT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), expect) << x << "," << y;
        }
}

TEST(DecodeTexture, RefusesHostileRequestsWithoutTouchingOutput) {
    std::vector<uint8_t> data(43776, 0x5a);
    struct Case {
        const char* what;
        int width, height, levelCount, rate;
        size_t bytes;
    };
    const Case cases[] = {
        {"zero width", 0, 256, 0, 0, data.size()},
        {"negative height", 256, -8, 0, 0, data.size()},
        {"too wide", 8192, 8, 0, 0, data.size()},
        {"huge", 1 << 30, 1 << 30, 0, 0, data.size()},
        {"not a power of two", 12, 8, 0, 0, data.size()},
        {"bad rate", 256, 256, 0, 2, data.size()},
        {"negative rate", 256, 256, 0, -1, data.size()},
        {"level past the chain", 256, 256, 10, 0, data.size()},
        {"negative level count", 256, 256, -3, 0, data.size()},
        {"truncated top level", 256, 256, 0, 0, 32767},
        {"truncated last level", 256, 256, 9, 0, 43775},
        {"2-bit level longer than the data", 256, 256, 0, 1, 100},
    };
    std::vector<uint8_t> out(256 * 256 * 4, 0xee);
    for (const Case& c : cases) {
        EXPECT_EQ(
            DecodeTextureChecked(out.data(), data.data(), c.bytes, c.width, c.height, c.levelCount, c.rate),
            0)
            << c.what;
    }
    EXPECT_EQ(DecodeTexture(out.data(), data.data(), 256, 255, 0, 0), 0);
    EXPECT_EQ(DecodeTexture(out.data(), nullptr, 256, 256, 0, 0), 0);
    EXPECT_EQ(DecodeTexture(nullptr, data.data(), 256, 256, 0, 0), 0);
    for (uint8_t b : out)
        ASSERT_EQ(b, 0xee);
    // The exact lengths are accepted.
    EXPECT_EQ(DecodeTextureChecked(out.data(), data.data(), 43776, 256, 256, 9, 0), 1);
    EXPECT_EQ(DecodeTextureChecked(out.data(), data.data(), 32, 1, 1, 0, 1), 1);
}

}  // namespace
}  // namespace ortex
