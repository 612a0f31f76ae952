// A texture decoded straight at a reduced size is the box level of its full decode: exactly for
// PNG files (whose rows are reduced as they come), within a small mean difference for JPEG files
// (whose decode scales in the IDCT). What a decode holds on the way is what the budget charges.

#include "DirectDecodeHarness.h"

#include <cmath>

using namespace decodetest;

namespace {

// Level r of a picture by the box filter's definition: each texel the rounded average, down its
// block, of the rounded averages along the block's rows; texels past whole blocks left out.
std::vector<uint8_t> BoxLevel(const TextureLevel& full, int r) {
    const int width = full.width >> r, height = full.height >> r, n = 1 << r;
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                int down = 0;
                for (int j = 0; j < n; ++j) {
                    int along = 0;
                    for (int i = 0; i < n; ++i)
                        along += Texel(full, x * n + i, y * n + j)[c];
                    down += (2 * along + n) / (2 * n);  // halves up
                }
                out.push_back(uint8_t((2 * down + n) / (2 * n)));
            }
    return out;
}

struct Difference {
    double mean = 0;
    int largest = 0;
};

Difference Compare(const TextureLevel& level, const std::vector<uint8_t>& expected) {
    Difference d;
    size_t i = 0;
    for (int y = 0; y < level.height; ++y)
        for (int x = 0; x < level.width; ++x)
            for (int c = 0; c < 4; ++c, ++i) {
                const int e = std::abs(int(Texel(level, x, y)[c]) - int(expected[i]));
                d.mean += e;
                d.largest = std::max(d.largest, e);
            }
    d.mean /= double(i);
    return d;
}

}  // namespace

// Real textures of both kinds at every reduction from none to 1/32, sides that halve evenly and
// sides that do not (a scaled JPEG decode rounds its sides up, the level takes whole texels).
TEST(ReducedTextureDecode, IsTheBoxLevelOfTheFullDecode) {
    if (!HaveModels())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    const std::string tmp = testing::TempDir();
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        double meanBound;  // 0: exact
    } cases[] = {
        {"baseline JPEG, 400 x 400", hostile::ReadBytes(kModels + "IRRMesh/brownground_1-1.jpg"), 1.5},
        {"progressive JPEG, 512 x 512", hostile::ReadBytes(kModels + "MS3D/jeep1.jpg"), 1.5},
        {"JPEG of odd height, 800 x 446", hostile::ReadBytes(kModels + "3DS/CWALL02.jpg"), 1.5},
        {"grey JPEG", Resaved(kModels + "OBJ/drkwood2.jpg", tmp + "/grey.jpg", JPEG_QUALITYGOOD, true), 1.5},
        {"PNG, 512 x 512", hostile::ReadBytes(kModels + "3DS/test.png"), 0},
        {"PNG with alpha", hostile::ReadBytes(kModels + "IRRMesh/1.png"), 0},
        {"PNG, 693 x 570", hostile::ReadBytes(kModels + "ReferenceImages/MappingModes/spherical.png"), 0},
        {"interlaced PNG",
         Resaved(kModels + "ReferenceImages/MappingModes/spherical.png", tmp + "/i.png", PNG_INTERLACED,
                 false),
         0},
        {"grey PNG", Resaved(kModels + "3DS/test.png", tmp + "/grey.png", 0, true), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImageFileHeader header = HeaderOf(c.bytes);
        const Decoded full = DecodeBytes(c.bytes, header.width, header.height, 0);
        ASSERT_EQ(full.result, DirectDecode::Decoded) << full.messages;
        for (int r = 0; r <= 5; ++r) {
            const Decoded reduced = DecodeBytes(c.bytes, header.width, header.height, r);
            ASSERT_EQ(reduced.result, DirectDecode::Decoded)
                << "at 1/" << (1 << r) << ": " << reduced.messages;
            ASSERT_EQ(reduced.First().width, header.width >> r);
            ASSERT_EQ(reduced.First().height, header.height >> r);
            EXPECT_EQ(reduced.levels.size(), Chain(header.width >> r, header.height >> r).size());
            EXPECT_EQ(reduced.transparent, full.transparent) << "the file's alpha, whatever the size";
            const Difference d = Compare(reduced.First(), BoxLevel(full.First(), r));
            if (c.meanBound == 0 || r == 0)
                EXPECT_EQ(d.largest, 0) << "at 1/" << (1 << r);
            else
                EXPECT_LE(d.mean, c.meanBound) << "at 1/" << (1 << r) << ", largest " << d.largest;
        }
    }
}
