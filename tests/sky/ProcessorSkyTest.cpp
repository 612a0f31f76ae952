// The sky drawn on the processor against the OpenGL passes that define it: the same faces for a
// table of places, times and weathers (day, low sun, twilight, night; clear, thin and thick
// clouds, haze), through the same offscreen target.

#include "sky/Atmosphere.h"
#include "sky/CubeFaceViews.h"
#include "sky/GlobalSkyLock.h"
#include "sky/OffscreenSkyTarget.h"
#include "sky/SkyModel.h"
#include "sky/ProcessorSky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Layer {
    sky::CloudLayerType type;
    bool infinite;
    double altitude, thickness, extent, coverage;
};

struct Weather {
    const char* name;
    std::vector<Layer> layers;
    double hazeDepth;
};

// Differences between two faces, per colour channel, in levels of 255.
struct Difference {
    double mean = 0.0;
    int max = 0;
    double overFour = 0.0;  // share of channels off by more than 4 levels
};

Difference Compare(const uint8_t* a, const uint8_t* b, int pixels) {
    Difference d;
    long sum = 0, over = 0;
    for (int i = 0; i < pixels * 4; ++i) {
        if (i % 4 == 3)
            continue;
        const int e = std::abs(int(a[i]) - int(b[i]));
        sum += e;
        over += e > 4;
        d.max = std::max(d.max, e);
    }
    d.mean = double(sum) / (3.0 * pixels);
    d.overFour = double(over) / (3.0 * pixels);
    return d;
}

}  // namespace

TEST(ProcessorSky, DisplayValueByHand) {
    // 1 - exp(-x) then the sRGB curve: linear below 0.0031308, 1.055 c^(1/2.4) - 0.055 above.
    EXPECT_EQ(sky::DisplayValue(-3.0, 0.09), 0.0);
    EXPECT_NEAR(sky::DisplayValue(0.01, 0.1), 12.92 * (1.0 - std::exp(-0.001)), 1e-12);
    const double c = 1.0 - std::exp(-0.9);
    EXPECT_NEAR(sky::DisplayValue(10.0, 0.09), 1.055 * std::pow(c, 1.0 / 2.4) - 0.055, 1e-12);
}

// The sky model of the resources on a 1024 x 1024 target, made current under the sky lock.
class SkyOnTarget : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(target.makeCurrent());
        ASSERT_EQ(model.Initialize(0, (std::string(LR_SOURCE_DIR) + "/resources/sky").c_str(), true, nullptr),
                  sky::Atmosphere::E_NOERROR);
        target.setAtm(&model);
    }
    void TearDown() override {
        target.setDrawSize(1024);
        target.setAtm(nullptr);
        target.releaseCurrent();
    }

    std::scoped_lock<sky::GlobalSkyLock> skyLock{sky::GlobalSkyLock::Get()};
    sky::OffscreenSkyTarget target{1024, 1024};
    sky::SkyModel model;
};

TEST_F(SkyOnTarget, FacesMatchTheOpenGLPasses) {

    const Weather weathers[] = {
        {"clear", {}, 0.0},
        {"fine",
         {{sky::CIRRUS_FIBRATUS, false, 8000, 0, 200000, 1.0},
          {sky::CUMULUS_MEDIOCRIS, true, 1000, 500, 30000, 0.15}},
         0.0},
        {"cloudy",
         {{sky::STRATUS, false, 2000, 100, 300000, 0.85},
          {sky::CUMULUS_CONGESTUS, true, 500, 1000, 30000, 0.5}},
         400.0},
    };
    struct When {
        double latitude, longitude;
        int month, day, hour, minute;
        double zone;
    };
    const When whens[] = {
        {47.4, 8.5, 6, 21, 13, 0, 1.0},      // high summer sun
        {47.4, 8.5, 12, 21, 16, 10, 1.0},    // low winter sun, glow
        {35.7, 139.7, 3, 20, 18, 5, 9.0},    // just after sunset
        {-33.9, 151.2, 7, 1, 23, 30, 10.0},  // night
    };
    // Six faces at a quarter size each, the full size for one face per case, and a size that is no
    // multiple of the daylight model's grid: the grid is in pixels, so sizes matter.
    double worstMean = 0.0, worstOver = 0.0;
    int worstMax = 0;
    for (const Weather& w : weathers) {
        model.GetConditions().RemoveAllCloudLayers();
        for (const Layer& l : w.layers) {
            auto layer = sky::CloudLayerFactory::Create(l.type);
            layer->SetIsInfinite(l.infinite);
            layer->SetBaseAltitude(l.altitude);
            layer->SetThickness(l.thickness);
            layer->SetBaseLength(l.extent);
            layer->SetBaseWidth(l.extent);
            layer->SetCoverage(l.coverage);
            layer->GenerateClouds(model);
            model.GetConditions().AddCloudLayer(std::move(layer));
        }
        model.SetHaze(0.8f, 0.8f, 0.8f, w.hazeDepth, 0.001);
        for (const When& t : whens) {
            sky::Location place;
            place.latitude = t.latitude, place.longitude = t.longitude;
            sky::LocalTime time;
            time.year = 2024, time.month = t.month, time.day = t.day, time.hour = t.hour,
            time.minute = t.minute;
            time.timeZone = t.zone;
            model.GetConditions().SetLocation(place);
            model.GetConditions().SetTime(time);
            for (int k = 0; k < 6; ++k) {
                for (int size : {256, 1024, 37}) {
                    if ((size == 1024 && k != (t.hour % 6)) || (size == 37 && k != 0))
                        continue;
                    target.setDrawSize(size);
                    target.setPitch(-sky::kCubeFaceViews[k].pitch);
                    target.setYaw(-(sky::kCubeFaceViews[k].yawOffset - 0.3f));
                    model.SetDrawOnProcessor(false);
                    target.draw();
                    std::unique_ptr<uint8_t[]> gl(target.getBytes());
                    model.SetDrawOnProcessor(true);
                    target.draw();
                    std::unique_ptr<uint8_t[]> cpu(target.getBytes());
                    ASSERT_TRUE(gl && cpu);
                    const Difference d = Compare(gl.get(), cpu.get(), 1024 * 1024);
                    std::ostringstream where;
                    where << w.name << ", " << t.month << "/" << t.day << " " << t.hour << ":" << t.minute
                          << ", face " << k << " at " << size << ": mean " << d.mean << ", max " << d.max
                          << ", over 4 levels " << d.overFour;
                    // A few isolated cloud pixels may differ more: a hash of the noise that lands
                    // within a rounding of a whole number wraps on one side and not the other.
                    EXPECT_LT(d.mean, 0.5) << where.str();
                    EXPECT_LT(d.overFour, 0.005) << where.str();
                    worstMean = std::max(worstMean, d.mean);
                    worstOver = std::max(worstOver, d.overFour);
                    worstMax = std::max(worstMax, d.max);
                }
            }
        }
    }
    std::printf(
        "worst face: mean difference %.3f levels, %.4f%% of channels off by more than 4, at most %d\n",
        worstMean, 100.0 * worstOver, worstMax);
}

// A window's sky that draws on the processor (every sky the viewer draws) holds no OpenGL context
// and its buffers; a model that cannot gets one on its first draw.
TEST_F(SkyOnTarget, OpenGLOnlyForAModelThatCannotDrawOnTheProcessor) {
    for (int size : {1024, 256}) {
        target.setDrawSize(size);
        target.draw();
        std::unique_ptr<uint8_t[]> face(target.getBytes());
        EXPECT_NE(face, nullptr);
        EXPECT_FALSE(target.hasContext());
    }
    // Asked for a sky outside a draw, the model draws nothing without a context.
    EXPECT_FALSE(model.DrawSky(true, false, 0.0, true, true, true));

    model.SetDrawOnProcessor(false);
    target.draw();
    EXPECT_TRUE(target.hasContext());
    std::unique_ptr<uint8_t[]> face(target.getBytes());
    EXPECT_NE(face, nullptr);
}

TEST(ProcessorSky, AModelThatDrawsNothingLeavesTheClearedTarget) {
    // Without its configuration the model draws no sky: the face is the target's clear colour
    // (opaque green), as with OpenGL, never the bytes of a fresh buffer.
    std::scoped_lock skyLock(sky::GlobalSkyLock::Get());
    sky::OffscreenSkyTarget target(1024, 1024);
    ASSERT_TRUE(target.makeCurrent());
    sky::SkyModel model;
    target.setAtm(&model);
    for (int size : {1024, 256}) {
        target.setDrawSize(size);
        target.draw();
        std::unique_ptr<uint8_t[]> bytes(target.getBytes());
        ASSERT_NE(bytes, nullptr);
        int wrong = 0;
        for (int i = 0; i < 1024 * 1024; ++i) {
            const uint8_t* p = bytes.get() + 4 * i;
            wrong += !(p[0] == 0 && p[1] == 255 && p[2] == 0 && p[3] == 255);
        }
        EXPECT_EQ(wrong, 0) << size;
        // A drawing on the processor is handed over once.
        EXPECT_EQ(target.getBytes(), nullptr);
    }
    target.setAtm(nullptr);
    target.releaseCurrent();
}

TEST(ProcessorSky, KeptCloudShapesServeOnlyTheirOwnLayerAndFace) {
    // The shapes are kept for the process, for every sky model. After a layer with clouds has been
    // drawn looking up, the same layer looking down, and a layer that differs only in its
    // threshold (so high that the noise never reaches it), must draw nothing: a shape kept for
    // another face or layer would put clouds there. A second sky model then draws the first
    // layer as the first model did.
    constexpr int kSize = 128;
    sky::CloudLayerParameters clouds{};
    clouds.type = 3;
    clouds.infinite = true;
    clouds.altitude = 1000.0, clouds.thickness = 500.0;
    clouds.extent[0] = clouds.extent[1] = 30000.0;
    clouds.threshold = 0.6, clouds.coverage = 0.15;
    clouds.seed[0] = 10.0, clouds.seed[1] = 20.0;
    clouds.sunlight = 1.0;
    sky::CloudLayerParameters clear = clouds;
    clear.threshold = 2.0;
    const sky::CloudLight light{{0.0, 0.7, 0.7}, {1.0, 0.9, 0.8}, {0.3, 0.35, 0.45}, {0.5, 0.55, 0.6}, 1.0};
    const sky::FaceView up{{1, 0, 0, 0, 0, -1, 0, 1, 0}, {1, 1, 0, 0}, kSize, nullptr};
    const sky::FaceView down{{1, 0, 0, 0, 0, 1, 0, -1, 0}, {1, 1, 0, 0}, kSize, nullptr};
    const std::vector<uint8_t> blank(size_t(kSize) * kSize * 4, 64);
    const auto draw = [&](sky::ProcessorSky& sky, sky::FaceView view, const sky::CloudLayerParameters& l) {
        std::vector<uint8_t> bytes = blank;
        view.bgra = bytes.data();
        sky.DrawCloudLayer(view, light, l);
        return bytes;
    };
    sky::ProcessorSky first;
    const std::vector<uint8_t> cloudsUp = draw(first, up, clouds);
    ASSERT_NE(cloudsUp, blank);
    EXPECT_EQ(draw(first, down, clouds), blank);
    EXPECT_EQ(draw(first, up, clear), blank);
    sky::ProcessorSky second;
    EXPECT_EQ(draw(second, up, clouds), cloudsUp);
    EXPECT_EQ(draw(second, down, clouds), blank);
}
