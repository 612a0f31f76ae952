// Tiled passes: tile counts, interrupts, repeatable frames, supersampled tiles and re-toning.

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
    const int workers = RenderTestSeam::SetWorkers(s.r, 4);
    s.Floor(0, 10, s.Material({1, 1, 1}));
    s.Build();
    s.Look({0, 0, 5}, {0, 0, -1}, {0, 1, 0}, 0.8f);
    std::memset(s.Base().pixels, 0, size_t(s.Base().rowBytes) * 64);
    s.Pass(PassFullShading, {.interrupted = true});
    EXPECT_LE(s.r.GetFrame().renderBlockCalls, workers);
    for (float v : s.Image())
        ASSERT_EQ(v, 0.0f);
}

namespace {

// A glossy floor under coloured quads with ambient occlusion: every generator draw shows (with
// frame seed 99).
void GlossyScene(PassHarness& s) {
    s.r.SetUseAO(true);
    s.Floor(0, 10, s.Material({0.5f, 0.5f, 0.5f}, 1.0f, 0.6f, 5));
    s.Quad({-1, -1, 1}, {1, -1, 1}, {1, 1, 1.5f}, {-1, 1, 1.5f}, s.Material({1, 0.2f, 0.1f}));
    s.Quad({-4, 2, 0}, {4, 2, 0}, {4, 2, 3}, {-4, 2, 3}, s.Material({0.1f, 0.3f, 1}, 1.0f, 0.3f, 2));
    s.Build();
    s.Look({0, -5, 3}, {0, 1, -0.5f}, {0, 0, 1}, 0.9f);
}

}  // namespace

TEST(Passes, FramesAreRepeatableWhateverTheThreadCount) {
    std::vector<float> reference;
    // More workers than the renderer has pools for are held to its maximum.
    for (int threads : {1, 3, 8, 2 * RaytraceImpl::kMaxWorkers}) {
        PassHarness s(24, 16);
        EXPECT_EQ(RenderTestSeam::SetWorkers(s.r, threads),
                  std::min(threads, int(RaytraceImpl::kMaxWorkers)));
        GlossyScene(s);
        s.Pass(PassFullShading, {.frameSeed = 99});
        const std::vector<float> img = s.Image();
        if (reference.empty())
            reference = img;
        else
            EXPECT_TRUE(img == reference) << threads << " threads";
    }
    // A different frame seed gives other glossy directions.
    PassHarness s(24, 16);
    GlossyScene(s);
    s.Pass(PassFullShading, {.frameSeed = 100});
    EXPECT_FALSE(s.Image() == reference);
}

namespace {

std::vector<uint8_t> OutputImage(const RaytraceImpl& r) {
    const RenderedFrame f = r.GetFrame();
    return std::vector<uint8_t>(f.image, f.image + size_t(f.rowBytes) * f.height);
}

// The base image mapped with brightness and contrast 0 and gamma, without any supersampled pixel.
std::vector<uint8_t> BaseOnly(const RaytraceImpl& r, float gamma) {
    std::vector<uint8_t> out = OutputImage(r);
    const ToneCurve curve(0.0f, 0.0f, gamma);
    const FrameContext& base = RenderTestSeam::Frame(r, false);
    ToneMapImage({base.pixels, base.width, base.height, base.rowBytes}, &curve, nullptr, out.data(),
                 r.GetFrame().rowBytes, nullptr);
    return out;
}

}  // namespace

TEST(Passes, SupersampledEdgesAndRetoneOnlyFromTheCurrentFrame) {
    PassHarness s(16, 16, 1);  // 4 x 4 samples per pixel
    ASSERT_EQ(s.Antialias().width, 4 * 16);
    s.Quad({-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, s.Material({1, 1, 1}));
    s.Build();
    s.Look({0.013f, 0.021f, 5}, {0, 0, -1}, {0, 1, 0}, 0.5f);
    s.Pass(PassFullShading);
    RenderTestSeam::ToneMap(s.r);
    s.Pass(PassAntialias);
    EXPECT_TRUE(RenderTestSeam::AntialiasMatchesImage(s.r));
    RenderTestSeam::ToneMap(s.r);
    const std::vector<uint8_t> smooth = OutputImage(s.r);
    const std::vector<uint8_t> base = BaseOnly(s.r, 1.0f);
    const int rowBytes = s.r.GetFrame().rowBytes;
    int marked = 0, rendered = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const size_t i = size_t(y) * rowBytes + 3 * x;
            if (RenderTestSeam::EdgeMask(s.r)[y * 16 + x] == -1) {
                ++marked;
                // The marked pixel is the mean of its 16 samples.
                const ToneCurve curve(0, 0, 1);
                float sum = 0;
                for (int j = 0; j < 4; ++j)
                    for (int k = 0; k < 4; ++k)
                        sum += curve.Scaled(s.Pixel(4 * x + k, 4 * y + j, &s.Antialias()).x);
                EXPECT_EQ(smooth[i + 2], uint8_t(sum / 16.0f)) << x << ", " << y;
                rendered += smooth[i + 2] != base[i + 2];
            } else {
                EXPECT_EQ(smooth[i + 2], base[i + 2]) << x << ", " << y;
            }
        }
    EXPECT_GT(marked, 0);
    EXPECT_GT(rendered, 0);

    // Idle re-tone of the finished frame keeps its supersampled edges.
    RenderTestSeam::SetState(s.r, RenderState::Idle);
    s.r.SetTone(0.0f, 0.0f, 1.0f, true);
    EXPECT_EQ(OutputImage(s.r), smooth);

    // While rendering, a setter only stores its value.
    RenderTestSeam::SetState(s.r, RenderState::Rendering);
    s.r.SetTone(0.0f, 0.0f, 2.0f, true);
    EXPECT_EQ(OutputImage(s.r), smooth);

    // A later frame that ends after full shading: its re-tone must not reuse the old samples.
    s.Look({0.3f, -0.2f, 5}, {0, 0, -1}, {0, 1, 0}, 0.5f);
    s.Pass(PassFullShading);
    EXPECT_FALSE(RenderTestSeam::AntialiasMatchesImage(s.r));
    RenderTestSeam::SetState(s.r, RenderState::Idle);
    s.r.SetTone(0.0f, 0.0f, 2.0f, true);
    EXPECT_EQ(OutputImage(s.r), BaseOnly(s.r, 2.0f));
}

namespace {

// Mirrors, a glass sheet, ambient occlusion and edges; with withUnusedGlossy a glossy material that
// no face uses is uploaded last, which makes the supersampled pass trace whole tiles.
void MirrorAndGlassScene(PassHarness& s, bool withUnusedGlossy) {
    s.r.SetUseAO(true);
    s.Floor(0, 10, s.Material({0.6f, 0.6f, 0.5f}, 1.0f, 0.4f));
    s.Quad({-1, -1, 1}, {1, -1, 1}, {1, 1, 1.5f}, {-1, 1, 1.5f}, s.Material({1, 0.2f, 0.1f}));
    s.Triangle({-2, -2, 0.5f}, {2, -2, 0.5f}, {-2, 2, 2},
               s.Material({0.2f, 1, 0.2f}, 1.0f, 0.0f, 0, 0.4f, 1.3f));
    s.Quad({-4, 2, 0}, {4, 2, 0}, {4, 2, 3}, {-4, 2, 3}, s.Material({0.1f, 0.3f, 1}, 1.0f, 0.8f));
    if (withUnusedGlossy)
        s.Material({1, 1, 1}, 1.0f, 0.5f, 3);
    s.Build();
    s.Look({0.2f, -5, 3}, {0, 1, -0.5f}, {0, 0, 1}, 0.9f);
}

}  // namespace

TEST(Passes, SupersampledPassTracesTheEdgePixelsSamplesAloneWithTheSameResult) {
    PassHarness wholeTiles(32, 24, 1), edgeLanes(32, 24, 1);  // 4 x 4 samples per pixel
    MirrorAndGlassScene(wholeTiles, true);
    MirrorAndGlassScene(edgeLanes, false);
    for (PassHarness* s : {&wholeTiles, &edgeLanes}) {
        s->Pass(PassFullShading, {.frameSeed = 5});
        RenderTestSeam::ToneMap(s->r);
        s->Pass(PassAntialias, {.frameSeed = 5});
        RenderTestSeam::ToneMap(s->r);
    }
    EXPECT_EQ(OutputImage(edgeLanes.r), OutputImage(wholeTiles.r));
    const std::vector<int>& mask = RenderTestSeam::EdgeMask(edgeLanes.r);
    ASSERT_EQ(mask, RenderTestSeam::EdgeMask(wholeTiles.r));
    int edgeSamples = 0, skipped = 0;
    for (int y = 0; y < 4 * 24; ++y)
        for (int x = 0; x < 4 * 32; ++x) {
            const Vec3 a = edgeLanes.Pixel(x, y, &edgeLanes.Antialias());
            const Vec3 b = wholeTiles.Pixel(x, y, &wholeTiles.Antialias());
            if (mask[size_t(y / 4) * 32 + size_t(x / 4)] == -1) {
                ++edgeSamples;
                ASSERT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << x << ", " << y;
            } else {
                // Beside edge pixels in a traced tile: traced with whole tiles only.
                skipped += a.x == 0.0f && b.x != 0.0f;
            }
        }
    EXPECT_GT(edgeSamples, 0);
    EXPECT_GT(skipped, 0);
}

TEST(Passes, AntialiasPassReportsProgressPerTenthOfTheCells) {
    // A 9 x 8 frame supersampled 2 x 2 is 18 x 16: 3 x 2 tiles in 16 cells, so every counter is
    // reported; each worker then reports 0 when it leaves.
    PassHarness s(9, 8, 0);
    const int workers = RenderTestSeam::SetWorkers(s.r, 4);
    s.Floor(0, 10, s.Material({1, 1, 1}));
    s.Build();
    s.Look({0, 0, 5}, {0, 0, -1}, {0, 1, 0}, 0.8f);
    s.Pass(PassFullShading);
    RenderTestSeam::ToneMap(s.r);
    struct Log {
        std::mutex m;
        std::vector<float> values;
    } log;
    RendererCallbacks callbacks;
    callbacks.userData = &log;
    callbacks.progress = [](void* user, float fraction) {
        auto* l = static_cast<Log*>(user);
        std::lock_guard<std::mutex> lock(l->m);
        l->values.push_back(fraction);
    };
    s.r.SetCallbacks(callbacks);
    s.Pass(PassAntialias);
    std::vector<float> values = log.values;
    std::sort(values.begin(), values.end());
    std::vector<float> want(size_t(workers), 0.0f);
    for (int n = 1; n < 16; ++n)
        want.push_back(float(n) / 16.0f);
    want.insert(want.begin(), 0.0f);  // counter 0
    EXPECT_EQ(values, want);

    log.values.clear();
    s.Pass(PassAntialias, {.reportProgress = false});
    EXPECT_TRUE(log.values.empty());
}
