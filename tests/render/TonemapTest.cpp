// Tone curve, tone-mapped images and the edge search on the 8-bit image.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/WorkerPool.h"
#include "render/EdgePixels.h"
#include "render/ToneCurve.h"

TEST(ToneCurve, BrightnessContrastGamma) {
    struct Case {
        float brightness, contrast, gamma, x;
        int byte;
    };
    const Case cases[] = {
        {0, 0, 1, 1.2f, 255},      {0, 0, 1, -0.1f, 0},    {0, 0, 1, 0.5f, 127},    {0, 0, 1, 0.0f, 0},
        {0, 0.5f, 1, 0.75f, 255},  {0, 0.5f, 1, 0.25f, 0}, {0, 0.5f, 1, 0.5f, 127}, {0, 0, 2, 0.25f, 127},
        {0.25f, 0, 1, 0.25f, 127}, {-1, 0, 1, 0.9f, 0},    {0, 0, 1, NAN, 0},       {0, 0, 1, INFINITY, 255},
        {0, 0, 2, -0.5f, 0},
    };
    for (const Case& c : cases) {
        const ToneCurve curve(c.brightness, c.contrast, c.gamma);
        EXPECT_EQ(int(curve.Byte(c.x)), c.byte)
            << c.brightness << " " << c.contrast << " " << c.gamma << " " << c.x;
    }
}

TEST(ToneCurve, PreviewBytesClampInsteadOfWrapping) {
    const std::pair<float, int> cases[] = {{0.999f, 254}, {1.0f, 255}, {1.5f, 255}, {0.8f, 204},
                                           {-0.2f, 0},    {NAN, 0},    {1e30f, 255}};
    for (auto [x, b] : cases)
        EXPECT_EQ(int(PreviewByte(x)), b) << x;
}

namespace {

struct Image {
    int w, h, rowBytes;
    std::vector<float> px;
    Image(int w_, int h_)
        : w(w_), h(h_), rowBytes(((12 * w_ + 31) & ~31)), px(size_t(rowBytes / 4) * h_, 0.0f) {}
    float* At(int x, int y) { return &px[size_t(y) * (rowBytes / 4) + 3 * x]; }
    FloatImageView View() const { return {px.data(), w, h, rowBytes}; }
};

}  // namespace

TEST(ToneMapImage, WritesBgrRowsAndLeavesPadding) {
    Image img(5, 2);
    img.At(0, 0)[0] = 1.0f;  // red
    img.At(4, 1)[2] = 0.5f;  // blue
    const int rowBytes = (3 * 5 + 3) & ~3;
    std::vector<uint8_t> out(rowBytes * 2, 0xAB);
    const ToneCurve curve(0, 0, 1);
    ToneMapImage(img.View(), &curve, nullptr, out.data(), rowBytes, nullptr);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(out[rowBytes + 12], 127);
    EXPECT_EQ(out[rowBytes + 14], 0);
    EXPECT_EQ(out[15], 0xAB);  // padding of row 0
    EXPECT_EQ(out[rowBytes + 15], 0xAB);
}

TEST(ToneMapImage, MarkedPixelsAverageTheirSamples) {
    const int k = 4;
    Image base(2, 1), samples(2 * k, k);
    base.At(0, 0)[0] = 0.9f;
    base.At(1, 0)[0] = 0.3f;
    // Pixel 0's sixteen samples: half 1.0, half 0.0 in red; green 2.0 (clamped to 255 before averaging).
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) {
            samples.At(i, j)[0] = (i < 2) ? 1.0f : 0.0f;
            samples.At(i, j)[1] = 2.0f;
            samples.At(k + i, j)[0] = 0.7f;  // belongs to the unmarked pixel: ignored
        }
    const int mask[2] = {-1, 0};
    SupersampledView ss{samples.View(), k, mask};
    std::vector<uint8_t> out(8, 0);
    const ToneCurve curve(0, 0, 1);
    ToneMapImage(base.View(), &curve, &ss, out.data(), 8, nullptr);
    EXPECT_EQ(out[2], 127);  // (8 * 255) / 16
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[5], uint8_t(0.3f * 255.0f));
}

TEST(ToneMapImage, ParallelRowsGiveTheSerialResult) {
    const int w = 37, h = 101, k = 2;
    Image base(w, h), samples(k * w, k * h);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.2f, 1.3f);
    for (float& v : base.px)
        v = u(rng);
    for (float& v : samples.px)
        v = u(rng);
    std::vector<int> mask(w * h);
    for (int& m : mask)
        m = (rng() % 3 == 0) ? -1 : 0;
    SupersampledView ss{samples.View(), k, mask.data()};
    const int rowBytes = (3 * w + 3) & ~3;
    const ToneCurve curve(0.1f, 0.3f, 1.8f);
    for (const ToneCurve* c : {&curve, static_cast<const ToneCurve*>(nullptr)}) {
        std::vector<uint8_t> serial(rowBytes * h), parallel(rowBytes * h);
        WorkerPool pool(7);
        ToneMapImage(base.View(), c, &ss, serial.data(), rowBytes, nullptr);
        ToneMapImage(base.View(), c, &ss, parallel.data(), rowBytes, &pool);
        EXPECT_EQ(serial, parallel);
    }
}

namespace {

struct Bytes {
    int w, h, rowBytes;
    std::vector<uint8_t> px;
    Bytes(int w_, int h_, uint8_t v = 100)
        : w(w_), h(h_), rowBytes((3 * w_ + 3) & ~3), px(size_t(rowBytes) * h_, v) {}
    uint8_t* At(int x, int y) { return &px[size_t(y) * rowBytes + 3 * x]; }
    std::vector<int> Edges(int threads) {
        std::vector<int> mask(w * h, 7);
        WorkerPool pool(threads);
        FindEdgePixelsInImage(px.data(), rowBytes, w, h, mask.data(), threads > 1 ? &pool : nullptr);
        return mask;
    }
};

// The pairwise scatter form of the edge search, one thread.
std::vector<int> ScatterEdges(Bytes& b) {
    std::vector<int> mask(b.w * b.h, 0);
    auto differs = [&](int x0, int y0, int x1, int y1) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(b.At(x0, y0)[c]) - int(b.At(x1, y1)[c])) > 15)
                return true;
        return false;
    };
    for (int y = 0; y < b.h - 1; ++y)
        for (int x = 0; x < b.w - 1; ++x)
            for (auto [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}})
                if (differs(x, y, x + dx, y + dy))
                    mask[y * b.w + x] = mask[(y + dy) * b.w + x + dx] = -1;
    return mask;
}

}  // namespace

TEST(EdgePixels, ThresholdIsSixteen) {
    for (auto [blue, marked] :
         {std::pair{115, false}, std::pair{116, true}, std::pair{84, true}, std::pair{85, false}}) {
        Bytes b(3, 3);
        b.At(1, 1)[0] = uint8_t(blue);
        const auto m = b.Edges(1);
        EXPECT_EQ(m[1 * 3 + 1], marked ? -1 : 0) << blue;
        EXPECT_EQ(m[1 * 3 + 0], marked ? -1 : 0) << blue;  // left neighbour compares to its right
    }
}

TEST(EdgePixels, DiagonalPairAndUncomparedLastRow) {
    // In a 2 x 2 image only the pairs of pixel (0, 0) are compared: a difference from its diagonal
    // neighbour marks those two pixels and no other.
    Bytes diagonal(2, 2);
    diagonal.At(1, 1)[1] = 200;
    EXPECT_EQ(diagonal.Edges(1), (std::vector<int>{-1, 0, 0, -1}));

    // Two pixels of the last row are never compared with each other: (1, 1) differs from its
    // right neighbour only and stays unmarked, while (2, 1) is marked as the diagonal of (1, 0).
    Bytes last(3, 2, 0);
    last.At(2, 1)[2] = 255;
    EXPECT_EQ(last.Edges(1), (std::vector<int>{0, -1, 0, 0, 0, -1}));
}

TEST(EdgePixels, GatherEqualsScatterForAnyThreadCount) {
    std::mt19937 rng(3);
    for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{53, 97}}) {
        Bytes b(w, h);
        for (auto& v : b.px)
            v = uint8_t(100 + rng() % 20);
        const auto reference = ScatterEdges(b);
        EXPECT_EQ(b.Edges(1), reference);
        EXPECT_EQ(b.Edges(5), reference);
    }
}

TEST(EdgePixels, SupersampledTileCoverage) {
    const int w = 6, h = 5;
    std::vector<int> mask(w * h, 0);
    mask[4 * w + 5] = -1;  // top-right pixel
    // k = 4: tiles cover 2 x 2 pixels; only tile (2, 2) covers (5, 4).
    EXPECT_TRUE(TileCoversEdgePixels(mask.data(), w, h, 4, 2, 2));
    EXPECT_FALSE(TileCoversEdgePixels(mask.data(), w, h, 4, 1, 2));
    EXPECT_FALSE(TileCoversEdgePixels(mask.data(), w, h, 4, 2, 3));  // rows beyond the image
    // k = 2: a tile covers 4 x 4 pixels, clipped at the image edge.
    EXPECT_TRUE(TileCoversEdgePixels(mask.data(), w, h, 2, 1, 1));
    EXPECT_FALSE(TileCoversEdgePixels(mask.data(), w, h, 2, 0, 0));
    // k = 8: one pixel per tile.
    EXPECT_TRUE(TileCoversEdgePixels(mask.data(), w, h, 8, 5, 4));
    EXPECT_FALSE(TileCoversEdgePixels(mask.data(), w, h, 8, 4, 4));
}
