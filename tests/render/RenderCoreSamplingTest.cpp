// Texture lookups: repetition, level choice from the footprint, channel order, bump tilt and the
// clamped light-map fetch.

#include "render/TextureSampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A level whose texel (x, y) has R = 10x, G = 10y, B = level, A = 255 - x.
TextureLevel MakeLevel(int w, int h, int tag) {
    TextureLevel level = TextureLevel::Allocate(w, h, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = level.pixels + y * level.rowBytes + x * 4;
            p[0] = uint8_t(tag), p[1] = uint8_t(10 * y), p[2] = uint8_t(10 * x), p[3] = uint8_t(255 - x);
        }
    return level;
}

std::vector<TextureLevel> Chain(int w, int h) {
    std::vector<TextureLevel> levels;
    int tag = 0;
    levels.push_back(MakeLevel(w, h, tag));
    while (w > 1 && h > 1) {
        w /= 2, h /= 2;
        levels.push_back(MakeLevel(w, h, ++tag));
    }
    return levels;
}

TEST(TextureSampling, Log2TableHoldsLog2OfHundredths) {
    const float* t = Log2Table();
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_NEAR(t[100], 0.0f, 1e-6f);
    EXPECT_NEAR(t[400], 2.0f, 1e-6f);
    EXPECT_NEAR(t[kLog2TableSize - 1], std::log2(1023.99f), 1e-5f);
}

TEST(TextureSampling, LevelChoiceFollowsFootprint) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float footprint;
        int count;
        int lo, hi;
        float weight;
    };
    const Case cases[] = {
        {1.0f, 8, 0, 1, 0.0f},       // log2 1 = 0: level 0 at weight 0
        {4.0f, 8, 1, 2, 0.5f},       // level 1.5
        {0.005f, 8, 0, 1, 0.0f},     // below 0.01: negative log, level 0
        {2000.0f, 12, 9, 10, 0.5f},  // table end, about 10 - 0.5
        {2000.0f, 3, 2, 2, 0.0f},    // beyond the chain: only the last level
        {4.0f, 1, 0, 0, 0.0f},       // a single level
        {inf, 5, 4, 4, 0.0f},        // non-finite footprints still give a level
        {nan, 5, 0, 1, 0.0f},       {-3.0f, 5, 0, 1, 0.0f},
    };
    for (const Case& c : cases) {
        const LevelBlend b = SelectTextureLevels(c.footprint, c.count);
        EXPECT_EQ(b.lo, c.lo) << c.footprint;
        EXPECT_EQ(b.hi, c.hi) << c.footprint;
        EXPECT_NEAR(b.weight, c.weight, 0.01f) << c.footprint;
    }
}

TEST(TextureSampling, BilinearRepeatsWrapsAndReadsRedFirst) {
    const std::vector<TextureLevel> levels = {MakeLevel(4, 4, 7)};
    float a[4], b[4];
    // Texel centres are not at half texels: u = 0.25 is exactly column 1.
    SampleTextureBilinear(levels, 0, 0.25f, 0.0f, a);
    EXPECT_NEAR(a[0], 10.0f / 255.0f, 1e-3f);   // R from byte 2
    EXPECT_NEAR(a[1], 0.0f, 1e-6f);             // G from byte 1
    EXPECT_NEAR(a[2], 7.0f / 255.0f, 1e-4f);    // B from byte 0
    EXPECT_NEAR(a[3], 254.0f / 255.0f, 1e-3f);  // A from byte 3
    SampleTextureBilinear(levels, 0, 1.25f, 0.0f, b);
    EXPECT_NEAR(a[0], b[0], 1e-5f);
    SampleTextureBilinear(levels, 0, -0.25f, 0.0f, a);
    SampleTextureBilinear(levels, 0, 0.75f, 0.0f, b);
    EXPECT_NEAR(a[0], b[0], 1e-5f);
    // u' = 0.9 lies between column 3 and column 0 (wrapped): 0.6 * 30 + 0.4 * 0.
    SampleTextureBilinear(levels, 0, 0.9f / 0.999999f, 0.0f, a);
    EXPECT_NEAR(a[0] * 255.0f, 0.4f * 30.0f, 0.01f);
    // Non-finite coordinates read texel (0, 0) instead of indexing anywhere.
    SampleTextureBilinear(levels, 0, std::numeric_limits<float>::quiet_NaN(), INFINITY, a);
    EXPECT_EQ(a[0], 0.0f);
}

TEST(TextureSampling, TrilinearFlipsVAndBlendsLevels) {
    const std::vector<TextureLevel> levels = Chain(8, 8);  // 8, 4, 2, 1
    float c[4];
    // v = 1 - 0.25 reads storage row 0.25 * 8 = 2: G = 20.
    SampleTexture(levels, 0.0f, 0.75f, 1.0f, c);
    EXPECT_NEAR(c[1] * 255.0f, 20.0f, 0.01f);
    EXPECT_NEAR(c[2] * 255.0f, 0.0f, 0.01f);  // level 0 only
    // Footprint 4: levels 1 and 2 half and half (blue = level tag).
    SampleTexture(levels, 0.0f, 1.0f, 4.0f, c);
    EXPECT_NEAR(c[2] * 255.0f, 1.5f, 0.01f);
    // A texture without levels reads as opaque white.
    SampleTexture({}, 0.3f, 0.3f, 1.0f, c);
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[3], 1.0f);
}

TEST(TextureSampling, AlphaLookupReturnsTransparency) {
    const std::vector<TextureLevel> levels = {MakeLevel(4, 1, 0)};
    float alpha = -1.0f;
    const float transparency = SampleTextureAlpha(levels, 0.5f, 0.0f, 1.0f, &alpha);  // column 2: A = 253
    EXPECT_NEAR(alpha, 253.0f / 255.0f, 1e-4f);
    EXPECT_NEAR(transparency, 1.0f - alpha, 1e-6f);
}

TEST(TextureSampling, BumpTiltsTheNormalAlongTheTangentFrame) {
    // Brightness (max of R, G, B) grows with x: a positive u slope.
    std::vector<TextureLevel> levels = {MakeLevel(8, 8, 0)};
    const float frame[6] = {1, 0, 0, 0, 1, 0};
    float n[3] = {0, 0, 1}, c[4];
    SampleTextureBump(levels, 0.25f, 1.0f, frame, false, 10.0f, 1.0f, n, c);  // storage row 0
    EXPECT_GT(n[0], 0.1f);
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f);
    EXPECT_GT(n[2], 0.0f);  // never turned to the other side
    // A flat texture leaves the normal as it was.
    std::vector<TextureLevel> flat = {TextureLevel::Allocate(4, 4, 4)};
    float m[3] = {0, 1, 0};
    SampleTextureBump(flat, 0.5f, 0.5f, frame, true, 5.0f, 1.0f, m, c);
    EXPECT_FLOAT_EQ(m[1], 1.0f);
}

TEST(TextureSampling, LightMapIsClampedAtItsBorder) {
    Texture map;
    map.levels.push_back(TextureLevel::Allocate(4, 2, 16));
    TextureLevel& level = map.levels[0];
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            float* p = reinterpret_cast<float*>(level.pixels + y * level.rowBytes) + x * 4;
            p[0] = 100.0f + y, p[1] = 0.0f, p[2] = float(x), p[3] = 1.0f;  // B, G, R, A
        }
    float c[4];
    SampleLightMap(map, 0.999f, 0.0f, c);  // last column blends with itself
    EXPECT_NEAR(c[0], 3.0f, 1e-5f);
    EXPECT_NEAR(c[2], 100.0f, 1e-5f);
    SampleLightMap(map, 0.375f, 0.75f, c);  // x = 1.5, y = 1.5 -> row 1 with itself
    EXPECT_NEAR(c[0], 1.5f, 1e-5f);
    EXPECT_NEAR(c[2], 101.0f, 1e-5f);
    SampleLightMap(map, -5.0f, 7.0f, c);  // outside the map: its border
    EXPECT_NEAR(c[0], 0.0f, 1e-5f);
    EXPECT_NEAR(c[2], 101.0f, 1e-5f);
}

}  // namespace
