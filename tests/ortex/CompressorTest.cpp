/*
 * Tests the ortex texture compressor end to end and several of its parts. Images are compressed
 * with CompressImage or CompressTexture, decoded with DecodeTextureChecked or DecodeToBitmap, and
 * compared exactly or by PSNR. Other cases check that output is the same for every thread limit,
 * and cover mip chains, size checks and log messages, data sizes, fitting to the block grid and
 * the punch-through preprocess. The colour quantiser, the eigen decomposition, progress reporting
 * and block dumps get their own checks. Each test that changes SetCompressorThreadLimit sets it
 * back to 0 before its checks, and LogCapture redirects the log only while it exists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ortex/Bitmap.h"
#include "ortex/BlockFormat.h"
#include "ortex/ColourQuantiser.h"
#include "ortex/Compressor.h"
#include "ortex/Decoder.h"
#include "ortex/EndpointFit.h"
#include "ortex/LevelOptimiser.h"
#include "ortex/LogOutput.h"

namespace ortex {
namespace {

// A smooth periodic image (the format wraps at the edges) with hard edges in blue.
std::vector<uint8_t> testImage(int w, int h, bool withAlpha = false) {
    // Red is one sine period across the width (8 to 248), green adds two cosine periods down the
    // height, blue is a checkerboard of 8 x 8 squares, and alpha is one cosine period in y from 1
    // to 255.
    const double tau = 6.283185307179586;
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgba[4 * (size_t(y) * w + x)];
            p[0] = uint8_t(128 + 120 * std::sin(tau * x / w));
            p[1] = uint8_t(128 + 100 * std::sin(tau * x / w) * std::cos(tau * 2 * y / h));
            p[2] = uint8_t((x / 8 + y / 8) % 2 ? 40 : 220);
            p[3] = withAlpha ? uint8_t(128 + 127 * std::cos(tau * y / h)) : 255;
        }
    return rgba;
}

// CompressTexture takes ARGB texels, so each RGBA quadruple is rotated to put alpha first.
std::vector<uint8_t> toArgb(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> argb(rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    return argb;
}

// Captures the log stream for one test.
class LogCapture {
public:
    LogCapture() : file_(std::tmpfile()) { SetLogStream(file_); }
    ~LogCapture() {
        // The log is pointed away before the file is closed, so nothing is written to a closed
        // stream.
        SetLogStream(nullptr);
        std::fclose(file_);
    }
    // Rewinds on each call, so the whole log is returned every time.
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string s;
        for (int c; (c = std::fgetc(file_)) != EOF;)
            s.push_back(char(c));
        return s;
    }

private:
    FILE* file_;
};

// Sums squared errors over every byte, alpha included; identical data returns 99 instead of an
// infinite value, and a mean squared error of 65.025 gives 10 * log10(65025 / 65.025) = 30 dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += double(a[i] - b[i]) * (a[i] - b[i]);
    if (sum == 0)
        return 99.0;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& rgba, int w, int h, int quality, int rateCode = 4,
                              int mipMode = 0) {
    // The last size argument is 1 for rate code 2, which halves the data: 256 x 256 needs 32768
    // bytes at 4 bits and 16384 at 2.
    std::vector<uint8_t> out(CompressedDataSize(w, h, mipMode != 0, rateCode == 2 ? 1 : 0));
    // CompressImage reports success as 0, whereas CompressTexture and DecodeTextureChecked return
    // 1.
    EXPECT_EQ(CompressImage(rgba.data(), 1, w, h, 0, out.data(), quality, mipMode, 0, 1, 4, rateCode, 0, 0, 0,
                            0, nullptr),
              0);
    return out;
}

std::vector<uint8_t> decodeTop(const std::vector<uint8_t>& data, int w, int h, int rateCode) {
    std::vector<uint8_t> out(size_t(w) * h * 4);
    EXPECT_EQ(DecodeTextureChecked(out.data(), data.data(), data.size(), w, h, 0, rateCode == 2), 1);
    return out;
}

TEST(Compressor, QualityRaisesPsnr) {
    const int w = 32, h = 32;
    for (int rateCode : {4, 2}) {
        const auto image = testImage(w, h, rateCode == 4);
        double first = 0, previous = 0;
        for (int quality = 0; quality <= 4; quality += 2) {
            // Alpha is tested only at rate 4; each step up in quality may lose at most 0.1 dB, and
            // quality 4 must beat quality 0 by 0.5 dB.
            double value = psnr(image, decodeTop(compress(image, w, h, quality, rateCode), w, h, rateCode));
            EXPECT_GE(value, previous - 0.1) << "rate " << rateCode << " quality " << quality;
            if (quality == 0)
                first = value;
            previous = value;
        }
        EXPECT_GT(previous, first + 0.5) << "rate " << rateCode;
        EXPECT_GT(previous, rateCode == 4 ? 25.0 : 20.0) << "rate " << rateCode;
    }
}

TEST(Compressor, SingleColourIsReproducedClosely) {
    const uint8_t colours[][4] = {
        {100, 100, 100, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {13, 200, 77, 255}, {250, 6, 129, 255}};
    for (const auto& colour : colours) {
        std::vector<uint8_t> image(16 * 16 * 4);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = colour[i % 4];
        const auto decoded = decodeTop(compress(image, 16, 16, 1), 16, 16, 4);
        for (size_t i = 0; i < decoded.size(); ++i) {
            // Every channel of every decoded texel must be within 3 of the flat input.
            ASSERT_LE(std::abs(decoded[i] - colour[i % 4]), 3)
                << "channel " << i % 4 << " of " << int(colour[0]);
        }
    }
}

TEST(Compressor, BlackAndWhiteHalvesAreExact) {
    for (int rateCode : {4, 2}) {
        const int w = 32, h = 16;
        std::vector<uint8_t> image(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    image[4 * (size_t(y) * w + x) + c] = c == 3 || x >= w / 2 ? 255 : 0;
        const auto data = compress(image, w, h, 1, rateCode);
        EXPECT_EQ(decodeTop(data, w, h, rateCode), image) << "rate " << rateCode;
    }
}

TEST(Compressor, DeterministicAcrossThreadCounts) {
    const auto image = testImage(64, 64, true);
    std::vector<std::vector<uint8_t>> results;
    // Three different limits, ending on 0, the value every test restores.
    for (int threads : {1, 3, 0}) {
        SetCompressorThreadLimit(threads);
        results.push_back(compress(image, 64, 64, 2));
    }
    SetCompressorThreadLimit(0);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

TEST(Compressor, OddBlockCountsUseLinearOrderAndStayClean) {
    // 3 x 3 blocks: linear order, and the wrapped neighbours of the odd last row and column are
    // never refined at the same time (a race would show as a difference between thread counts).
    const auto image = testImage(12, 12);
    // 3 x 3 blocks of 8 bytes each, since 16 texels at 4 bits take 8 bytes.
    std::vector<uint8_t> out(9 * 8);
    std::vector<std::vector<uint8_t>> results;
    for (int threads : {1, 4}) {
        SetCompressorThreadLimit(threads);
        ASSERT_EQ(
            CompressImage(image.data(), 1, 12, 12, 0, out.data(), 2, 0, 0, 0, 4, 4, 0, 0, 0, 0, nullptr), 0);
        results.push_back(out);
    }
    SetCompressorThreadLimit(0);
    EXPECT_EQ(results[0], results[1]);
    Bitmap* bitmap = bitmap_create(12, 12, 1, nullptr);
    DecodeToBitmap(out.data(), 1, 0, 4, 4, 12, 12, 1, 1, bitmap);
    std::vector<uint8_t> decoded(image.size());
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            uint8_t* p = &decoded[4 * (size_t(y) * 12 + x)];
            bitmap_get_pixel(bitmap, x, y, &p[0], &p[1], &p[2], &p[3]);
        }
    bitmap_free(bitmap);
    EXPECT_GT(psnr(image, decoded), 20.0);
}

TEST(Compressor, MipChainOfASmallTexture) {
    // 8 x 8 at 4 bits with a box-filtered chain: four levels of 32 bytes; every smaller level is
    // stored repeated, so a flat quadrant pattern averages to one colour at 1 x 1.
    std::vector<uint8_t> rgba(8 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = &rgba[4 * (y * 8 + x)];
            p[0] = (x < 4) != (y < 4) ? 200 : 40;
            p[1] = 100;
            p[2] = 60;
            p[3] = 255;
        }
    EXPECT_EQ(CompressedDataSize(8, 8, 1, 0), 128u);
    std::vector<uint8_t> out(128);
    // Arguments are the 8 x 8 size followed by the mip flag, with the chain box filtered.
    ASSERT_EQ(CompressTexture(toArgb(rgba).data(), out.data(), 8, 8, 1, 0, 0, 1), 1);
    std::vector<uint8_t> level(8 * 8 * 4);
    ASSERT_EQ(DecodeTextureChecked(level.data(), out.data(), out.size(), 8, 8, 4, 0), 1);
    // The 1 x 1 level sits at (3, 3) of the output with a clear border.
    const uint8_t* centre = &level[4 * (3 * 8 + 3)];
    // The quadrants split evenly between 200 and 40 in red, so the 1 x 1 level averages (200 + 40)
    // / 2 = 120.
    EXPECT_NEAR(centre[0], 120, 4);
    EXPECT_NEAR(centre[1], 100, 4);
    EXPECT_NEAR(centre[2], 60, 4);
    EXPECT_EQ(centre[3], 255);
    EXPECT_EQ(level[0], 0);
}

TEST(Compressor, SizeChecksAndMessages) {
    std::vector<uint8_t> texels(256 * 128 * 4, 255), out(CompressedDataSize(256, 128, 0, 0));
    struct Case {
        int width, height, result;
        const char* message;
    };
    // A zero size is reported as not a power of two; 256 x 128 still succeeds, with a warning.
    const Case cases[] = {
        {4096, 8192, 0, "\nERROR: Texture too big. Maximum dimension is 4096.\n"},
        {96, 64, 0, "\nERROR: Texture dimensions are not power of two.\n"},
        {0, 64, 0, "\nERROR: Texture dimensions are not power of two.\n"},
        {256, 128, 1, "\nWARNING: Only square textures supported on some platforms.\n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(CompressTexture(texels.data(), out.data(), c.width, c.height, 0, 0, 0, 0), c.result);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
    {
        LogCapture log;
        ASSERT_EQ(CompressTexture(texels.data(), out.data(), 256, 128, 0, 0, 0, 0), 1);
        EXPECT_NE(log.text().find("Compressing top map (256 * 128).....\n"), std::string::npos);
    }
    // Sizes outside 1..4096 and a 2 x 2 level (not whole blocks) fail.
    for (auto [w, h] : {std::pair{0, 8}, {8, -8}, {5000, 8}, {8, 4097}, {2, 2}})
        EXPECT_EQ(CompressImage(texels.data(), 1, w, h, 0, out.data(), 0, 0, 0, 0, 4, 4, 0, 0, 0, 0, nullptr),
                  1)
            << w << "x" << h;
    EXPECT_EQ(CompressImage(texels.data(), 1, 8, 8, 0, out.data(), 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, nullptr), 1)
        << "1 bit per texel";
    // An 8-texel row needs 32 bytes, so a pitch of 31 is refused; a pitch of 40 is accepted and
    // its 8 extra bytes per row are skipped.
    EXPECT_EQ(CompressImage(texels.data(), 1, 8, 8, 31, out.data(), 0, 0, 0, 0, 4, 4, 0, 0, 0, 0, nullptr), 1)
        << "row pitch shorter than a row";
    EXPECT_EQ(CompressImage(texels.data(), 1, 8, 8, -32, out.data(), 0, 0, 0, 0, 4, 4, 0, 0, 0, 0, nullptr),
              1)
        << "negative row pitch";
    EXPECT_EQ(CompressImage(texels.data(), 1, 8, 8, 40, out.data(), 0, 0, 0, 0, 4, 4, 0, 0, 0, 0, nullptr), 0)
        << "padded rows";
}

TEST(Compressor, DataSizes) {
    // 4096 x 4096 at 4 bits is 8388608 bytes, and code 2 with a chain reports 0.
    EXPECT_EQ(CompressedDataSize(256, 256, 1, 0), 43776u);
    EXPECT_EQ(CompressedDataSize(256, 256, 0, 0), 32768u);
    EXPECT_EQ(CompressedDataSize(256, 256, 0, 1), 16384u);
    EXPECT_EQ(CompressedDataSize(4, 4, 0, 1), 32u);
    EXPECT_EQ(CompressedDataSize(256, 256, 1, 2), 0u);
    EXPECT_EQ(CompressedDataSize(4096, 4096, 0, 0), 8388608u);
}

TEST(Compressor, FitToBlockGrid) {
    struct Case {
        int rateCode, w, h, fitW, fitH, disabled;
        bool ok;
    };
    const Case cases[] = {
        {4, 64, 64, 64, 64, 0, true}, {4, 66, 35, 64, 32, 0, true},         {4, 12, 8, 12, 8, 1, true},
        {2, 20, 10, 16, 8, 0, true},  {4, 5000, 4096, 4096, 4096, 1, true}, {4, 3, 64, 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        int w = c.w, h = c.h, disabled = 0;
        EXPECT_EQ(FitToBlockGrid("img", c.rateCode, &w, &h, &disabled, 1), c.ok) << c.w << "x" << c.h;
        EXPECT_EQ(disabled, c.disabled) << c.w << "x" << c.h;
        if (c.ok) {
            EXPECT_EQ(w, c.fitW);
            EXPECT_EQ(h, c.fitH);
        }
    }
}

TEST(Compressor, PunchThroughPreprocess) {
    std::unique_ptr<ByteImage, void (*)(ByteImage*)> image(CreateByteImage(), FreeByteImage);
    for (int option : {0, 1}) {
        image->width = image->height = 8;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                uint8_t* p = ByteTexel(image.get(), x, y);
                p[0] = 255;
                p[1] = 0;
                p[2] = 0;
                p[3] = 255;
            }
        // Only texel (3, 4) is nearly transparent; the image is refilled for each option because
        // the preprocess changes it in place.
        ByteTexel(image.get(), 3, 4)[3] = 2;
        ByteTexel(image.get(), 3, 4)[1] = 90;
        PunchThroughPreprocess(image.get(), option);
        const uint8_t* p = ByteTexel(image.get(), 3, 4);
        // Option 0 keeps the opaque neighbours' first three bytes with alpha 0, option 1 clears
        // the texel entirely, and neighbour (4, 4) stays opaque either way.
        const uint8_t expect[2][4] = {{255, 0, 0, 0}, {0, 0, 0, 0}};
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(expect[option], expect[option] + 4));
        EXPECT_EQ(ByteTexel(image.get(), 4, 4)[3], 255);
    }
}

TEST(Compressor, VersionAndDumps) {
    int v[4] = {-1, -1, -1, -1};
    GetCodecVersion(&v[0], &v[1], &v[2], &v[3]);
    EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{1, 155, 0, 0}));
    std::vector<uint8_t> blocks(24);
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = uint8_t(i);
    FILE* file = std::tmpfile();
    DumpBlocksAsText(blocks.data(), file, 4, 48);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
        text.push_back(char(c));
    std::fclose(file);
    // The 24 bytes are written as two blank lines, then 16 hex bytes on the first line and the
    // last 8 on the next.
    EXPECT_EQ(text, "\n\n0x00,0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0x0a,0x0b,0x0c,0x0d,0x0e,0x0f,"
                    "\n0x10,0x11,0x12,0x13,0x14,0x15,0x16,0x17,");
    file = std::tmpfile();
    WriteBlocks(blocks.data(), file, 2, 64);  // two 2-bit blocks
    // Each block is 8 bytes even at 2 bits per texel, so two blocks take 16.
    EXPECT_EQ(std::ftell(file), 16);
    std::fclose(file);
}

}  // namespace
}  // namespace ortex

namespace ortex {
namespace {

TEST(ColourQuantiser, AlphaAndChannelRounding) {
    struct Case {
        float rgba[4];
        bool isB;
        Rgba8 decoded;
    };
    const Case cases[] = {
        {{100, 100, 100, 240}, false, {{99, 99, 107, 238}}},  // translucent: 4-bit and 3-bit fields
        {{100, 100, 100, 250}, false, {{99, 99, 99, 255}}},   // 250 and above is opaque
        {{100, 100, 100, 250}, true, {{99, 99, 99, 255}}},    {{0, 255, -20, 0}, true, {{0, 255, 0, 0}}},
        {{300, 4, 4, 17}, false, {{255, 0, 0, 34}}},           // alpha 17: the tie goes up to 34
        {{128, 128, 128, 246}, true, {{140, 140, 140, 238}}},  // 238 nearer than 255
        {{128, 128, 128, 248}, true, {{132, 132, 132, 255}}},  // 255 nearer than 238
    };
    for (const Case& c : cases) {
        const QuantisedColour q = QuantiseColour(c.rgba, c.isB, false);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(q.decoded.c[i], c.decoded.c[i]) << "channel " << i << " of " << c.rgba[3];
        // The fields decode to the same colour.
        Colour5 a, b;
        int local;
        // The packed fields must unpack and expand to exactly the colour the quantiser says it
        // chose.
        UnpackBlockColours(q.fields, 4, 0, &a, &b, &local);
        const Rgba8 unpacked = ExpandColour(c.isB ? b : a);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(unpacked.c[i], q.decoded.c[i]);
    }
}

TEST(ColourQuantiser, PairsForLocalBlocksShareColourBsOpacity) {
    struct Case {
        float a[4], b[4];
        int alphaA, alphaB;
    };
    const Case cases[] = {
        {{100, 100, 100, 40}, {200, 200, 200, 120}, 34, 119},   // B's alpha 17 x (2k + 1)
        {{100, 100, 100, 40}, {200, 200, 200, 252}, 255, 255},  // B opaque makes A opaque
        {{100, 100, 100, 255}, {200, 200, 200, 0}, 238, 17},    // B translucent: A at most 238
    };
    for (const Case& c : cases) {
        const uint32_t fields = QuantiseColourPair(c.a, c.b, true, false, false);
        EXPECT_EQ(fields & 0x8000u, 0u) << "bit 15 is the block's local flag";
        Colour5 a, b;
        int local;
        UnpackBlockColours(fields, 4, 1, &a, &b, &local);
        EXPECT_EQ(ExpandColour(a).c[3], c.alphaA) << c.b[3];
        EXPECT_EQ(ExpandColour(b).c[3], c.alphaB) << c.b[3];
    }
}

TEST(EndpointFit, EigenVectorsOfASymmetricMatrix) {
    double m[4][4] = {{4, 1, 0.5, 0}, {1, 3, 0.2, 0.1}, {0.5, 0.2, 2, 0.3}, {0, 0.1, 0.3, 1}};
    double copy[4][4];
    // Decomposes a copy so m is still available to check each eigenpair.
    std::memcpy(copy, m, sizeof m);
    double values[4], vectors[4][4];
    EigenDecompose(copy, values, vectors);
    // Eigenvalues must come out in descending order, and each row of vectors must satisfy m v =
    // lambda v to within 1e-6.
    for (int k = 0; k < 4; ++k) {
        if (k) {
            EXPECT_GE(values[k - 1], values[k]);
        }
        for (int i = 0; i < 4; ++i) {
            double mv = 0;
            for (int j = 0; j < 4; ++j)
                mv += m[i][j] * vectors[k][j];
            EXPECT_NEAR(mv, values[k] * vectors[k][i], 1e-6);
        }
    }
}

}  // namespace
}  // namespace ortex

namespace ortex {
namespace {

TEST(Progress, RunsFromZeroToOne) {
    // A null handle reads 0, as does a progress object not yet used by a compression.
    EXPECT_EQ(GetProgress(nullptr), 0.0f);
    CompressionProgress* progress = CreateProgress();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(GetProgress(progress), 0.0f);  // not active yet
    const auto image = testImage(16, 16);
    std::vector<uint8_t> out(CompressedDataSize(16, 16, 1, 0));
    ASSERT_EQ(CompressImage(image.data(), 1, 16, 16, 0, out.data(), 1, 1, 0, 0, 4, 4, 0, 0, 0, 0, progress),
              0);
    // With a mip chain, progress ends at exactly 1 and the total is set.
    EXPECT_EQ(GetProgress(progress), 1.0f);
    EXPECT_GT(progress->total, 0u);
    DestroyProgress(progress);
}

}  // namespace
}  // namespace ortex

namespace ortex {
namespace {

TEST(Compressor, TransparentTexelsWithLocalBlocks) {
    // Three flat regions meeting (where a block's own colours help) and transparent holes.
    const int w = 32;
    std::vector<uint8_t> image(size_t(w) * w * 4);
    const uint8_t colours[3][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}};
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &image[4 * (size_t(y) * w + x)];
            // Region edges at x 13 and y 17 are not multiples of 4, so some blocks straddle two
            // colours; the holes are whole 4 x 4 blocks where (x / 4 + y / 4) % 5 is 0.
            const int region = x < 13 ? 0 : y < 17 ? 1 : 2;
            std::memcpy(p, colours[region], 3);
            p[3] = (x / 4 + y / 4) % 5 == 0 ? 0 : 255;
        }
    std::vector<std::vector<uint8_t>> results;
    for (int threads : {1, 0}) {
        SetCompressorThreadLimit(threads);
        std::vector<uint8_t> out(CompressedDataSize(w, w, 0, 0));
        ASSERT_EQ(CompressImage(image.data(), 1, w, w, 0, out.data(), 3, 0, 0, 1, 4, 4, /*transparent=*/1, 0,
                                0, 0, nullptr),
                  0);
        results.push_back(out);
    }
    SetCompressorThreadLimit(0);
    EXPECT_EQ(results[0], results[1]);
    const auto& data = results[0];
    int localBlocks = 0;
    for (size_t b = 0; b < data.size() / 8; ++b)
        localBlocks += (LoadWordLE(&data[8 * b + 4]) >> 15) & 1;
    EXPECT_GT(localBlocks, 0);
    Bitmap* bitmap = bitmap_create(w, w, 1, nullptr);
    DecodeToBitmap(data.data(), 1, /*localBlocks=*/1, 4, 4, w, w, 1, 0, bitmap);
    double sum = 0;
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t d[4];
            bitmap_get_pixel(bitmap, x, y, &d[0], &d[1], &d[2], &d[3]);
            const uint8_t* p = &image[4 * (size_t(y) * w + x)];
            if (p[3] == 0) {
                // Transparent texels must decode to all zero bytes, colour included.
                EXPECT_EQ(d[0] | d[1] | d[2] | d[3], 0) << x << "," << y;
                continue;
            }
            for (int c = 0; c < 4; ++c)
                sum += double(d[c] - p[c]) * (d[c] - p[c]);
        }
    bitmap_free(bitmap);
    // Only opaque texels add to the error, but it is still divided over all w * w * 4 bytes.
    EXPECT_GT(10 * std::log10(255.0 * 255.0 * w * w * 4 / sum), 25.0);
}

}  // namespace
}  // namespace ortex
