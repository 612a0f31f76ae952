// Tiled passes: tile counts, interrupts, repeatable frames, supersampled tiles and re-toning.

#include "RaytraceImplTestPeer.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "PassHarness.h"
#include "render/ToneCurve.h"

TEST(Passes, RenderBlockCountIsTheTileCount) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{1, 1}, Case{8, 8}, Case{9, 8}, Case{13, 16}, Case{640, 480}}) {
        PassHarness s(c.w, c.h);
        s.Floor(0, 10, s.Material({1, 1, 1}));
        s.Build();
        s.Look({0, 0, 5}, {0, 0, -1}, {0, 1, 0}, 0.8f);
        s.Pass(PassFlatAmbient);
        EXPECT_EQ(s.r.GetFrame().renderBlockCalls, ((c.w + 7) / 8) * ((c.h + 7) / 8)) << c.w << " x " << c.h;
        EXPECT_FLOAT_EQ(s.Pixel(c.w - 1, c.h - 1).x, 0.8f);  // the clipped corner tile is written
    }
}

TEST(Passes, InterruptStopsWithinOneTileAndWritesNothing) {
    PassHarness s(64, 64);
    s.Floor(0, 10, s.Material({1, 1, 1}));
    s.Build();
    s.Look({0, 0, 5}, {0, 0, -1}, {0, 1, 0}, 0.8f);
    std::memset(s.r.baseFrame.pixels, 0, size_t(s.r.baseFrame.rowBytes) * 64);
    s.r.interruptible = true;
    s.r.state = RenderState::RequestPending;
    s.Pass(PassFullShading);
    EXPECT_LE(s.r.GetFrame().renderBlockCalls, s.r.workerCount);
    for (float v : s.Image())
        ASSERT_EQ(v, 0.0f);
}

namespace {

// A glossy floor under coloured quads with ambient occlusion: every generator draw shows.
void GlossyScene(PassHarness& s) {
    s.r.useAO = true;
    s.Floor(0, 10, s.Material({0.5f, 0.5f, 0.5f}, 1.0f, 0.6f, 5));
    s.Quad({-1, -1, 1}, {1, -1, 1}, {1, 1, 1.5f}, {-1, 1, 1.5f}, s.Material({1, 0.2f, 0.1f}));
    s.Quad({-4, 2, 0}, {4, 2, 0}, {4, 2, 3}, {-4, 2, 3}, s.Material({0.1f, 0.3f, 1}, 1.0f, 0.3f, 2));
    s.Build();
    s.Look({0, -5, 3}, {0, 1, -0.5f}, {0, 0, 1}, 0.9f);
    s.r.frameSeed = 99;
}

}  // namespace

TEST(Passes, FramesAreRepeatableWhateverTheThreadCount) {
    std::vector<float> reference;
    // More workers than the renderer has pools for are held to its maximum.
    for (int threads : {1, 3, 8, 2 * RaytraceImpl::kMaxWorkers}) {
        PassHarness s(24, 16);
        s.r.workerCount = threads;
        s.r.AllocateRenderingContexts();
        EXPECT_EQ(s.r.workerCount, std::min(threads, int(RaytraceImpl::kMaxWorkers)));
        GlossyScene(s);
        s.Pass(PassFullShading);
        const std::vector<float> img = s.Image();
        if (reference.empty())
            reference = img;
        else
            EXPECT_TRUE(img == reference) << threads << " threads";
    }
    // A different frame seed gives other glossy directions.
    PassHarness s(24, 16);
    GlossyScene(s);
    s.r.frameSeed = 100;
    s.Pass(PassFullShading);
    EXPECT_FALSE(s.Image() == reference);
}

namespace {

std::vector<uint8_t> OutputImage(const RaytraceImplTestPeer& r) {
    return std::vector<uint8_t>(r.image, r.image + size_t(r.imageRowBytes) * r.baseFrame.height);
}

// The base image mapped without any supersampled pixel.
std::vector<uint8_t> BaseOnly(const RaytraceImplTestPeer& r) {
    std::vector<uint8_t> out = OutputImage(r);
    const ToneCurve curve(r.brightness.load(), r.contrast.load(), r.gamma.load());
    ToneMapImage({r.baseFrame.pixels, r.baseFrame.width, r.baseFrame.height, r.baseFrame.rowBytes}, &curve,
                 nullptr, out.data(), r.imageRowBytes, nullptr);
    return out;
}

}  // namespace

TEST(Passes, SupersampledEdgesAndRetoneOnlyFromTheCurrentFrame) {
    PassHarness s(16, 16, 1);  // 4 x 4 samples per pixel
    ASSERT_EQ(s.r.supersampling, 4);
    s.Quad({-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, s.Material({1, 1, 1}));
    s.Build();
    s.Look({0.013f, 0.021f, 5}, {0, 0, -1}, {0, 1, 0}, 0.5f);
    s.Pass(PassFullShading);
    s.r.ToneMap(false);
    s.Pass(PassAntialias);
    EXPECT_TRUE(s.r.antialiasMatchesImage.load());
    s.r.ToneMap(false);
    const std::vector<uint8_t> smooth = OutputImage(s.r);
    const std::vector<uint8_t> base = BaseOnly(s.r);
    int marked = 0, rendered = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const size_t i = size_t(y) * s.r.imageRowBytes + 3 * x;
            if (s.r.edgeMask[y * 16 + x] == -1) {
                ++marked;
                // The marked pixel is the mean of its 16 samples.
                const ToneCurve curve(0, 0, 1);
                float sum = 0;
                for (int j = 0; j < 4; ++j)
                    for (int k = 0; k < 4; ++k)
                        sum += curve.Scaled(s.Pixel(4 * x + k, 4 * y + j, &s.r.antialiasFrame).x);
                EXPECT_EQ(smooth[i + 2], uint8_t(sum / 16.0f)) << x << ", " << y;
                rendered += smooth[i + 2] != base[i + 2];
            } else {
                EXPECT_EQ(smooth[i + 2], base[i + 2]) << x << ", " << y;
            }
        }
    EXPECT_GT(marked, 0);
    EXPECT_GT(rendered, 0);

    // Idle re-tone of the finished frame keeps its supersampled edges.
    s.r.state = RenderState::Idle;
    s.r.SetTone(s.r.brightness, s.r.contrast, 1.0f, true);
    EXPECT_EQ(OutputImage(s.r), smooth);

    // While rendering, a setter only stores its value.
    s.r.state = RenderState::Rendering;
    s.r.SetTone(s.r.brightness, s.r.contrast, 2.0f, true);
    EXPECT_EQ(OutputImage(s.r), smooth);

    // A later frame that ends after full shading: its re-tone must not reuse the old samples.
    s.Look({0.3f, -0.2f, 5}, {0, 0, -1}, {0, 1, 0}, 0.5f);
    s.Pass(PassFullShading);
    EXPECT_FALSE(s.r.antialiasMatchesImage.load());
    s.r.state = RenderState::Idle;
    s.r.SetTone(s.r.brightness, s.r.contrast, 2.0f, true);
    EXPECT_EQ(OutputImage(s.r), BaseOnly(s.r));
}

TEST(Passes, AntialiasPassReportsProgressPerTenthOfTheCells) {
    // A 9 x 8 frame supersampled 2 x 2 is 18 x 16: 3 x 2 tiles in 16 cells, so every counter is
    // reported; each worker then reports 0 when it leaves.
    PassHarness s(9, 8, 0);
    s.Floor(0, 10, s.Material({1, 1, 1}));
    s.Build();
    s.Look({0, 0, 5}, {0, 0, -1}, {0, 1, 0}, 0.8f);
    s.Pass(PassFullShading);
    s.r.ToneMap(false);
    struct Log {
        std::mutex m;
        std::vector<float> values;
    } log;
    s.r.progressUserData = &log;
    s.r.progressCallback = [](void* user, float fraction) {
        auto* l = static_cast<Log*>(user);
        std::lock_guard<std::mutex> lock(l->m);
        l->values.push_back(fraction);
    };
    s.Pass(PassAntialias);
    std::vector<float> values = log.values;
    std::sort(values.begin(), values.end());
    std::vector<float> want(size_t(s.r.workerCount), 0.0f);
    for (int n = 1; n < 16; ++n)
        want.push_back(float(n) / 16.0f);
    want.insert(want.begin(), 0.0f);  // counter 0
    EXPECT_EQ(values, want);

    log.values.clear();
    s.r.reportProgress = false;
    s.Pass(PassAntialias);
    EXPECT_TRUE(log.values.empty());
}
