// The renderer's background: parameter table, cube-map choice, face orientation as seen through
// the lookups, the sky grid, the sun light and setters racing the rebuild.

#include "RenderTestSeam.h"
#include "CubeMapFixture.h"
#include "../support/HostileFiles.h"

#include "render/RenderingContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

namespace {

Rgb Sample(RaytraceImpl& r, Vec3 d, bool bgr = false) {
    float c[3];
    RenderTestSeam::BackgroundOf(r).Sample(c, d, bgr);
    const auto byte = [](float v) { return static_cast<uint8_t>(std::lround(v * 255.0f)); };
    return bgr ? Rgb{byte(c[2]), byte(c[1]), byte(c[0])} : Rgb{byte(c[0]), byte(c[1]), byte(c[2])};
}

// Each face's view axis and the world directions in which its image's columns (right) and rows
// (up) grow: the orientation a cube-map file must have.
struct FaceFrame {
    int face;
    Vec3 forward, right, up;
};
const FaceFrame kFrames[] = {
    {CubeFaceFR, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},   {CubeFaceLF, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    {CubeFaceBK, {0, -1, 0}, {-1, 0, 0}, {0, 0, 1}}, {CubeFaceRT, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
    {CubeFaceUP, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},  {CubeFaceDN, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
};

class Backgrounds : public ::testing::Test {
protected:
    void SetUp() override {
        resources.AddCubeMap("Alpine", 1024, {1, 0, 0, 0, 0, 0});
        resources.AddCubeMap("asphalt_morning");
        resources.AddCubeMap("holes", 1024, {1, 1, 0, 1, 1, 1});  // no BK
    }
    // A renderer whose background is the cube map `index` (or the default), rebuilt.
    std::unique_ptr<RaytraceImpl> Renderer(int index = -1) {
        auto r = std::make_unique<RaytraceImpl>();
        if (index >= 0)
            r->SetBackgroundTexture(index);
        RenderTestSeam::BackgroundOf(*r).Init();
        r->SetBackgroundType(BackgroundTexture);
        RenderTestSeam::BackgroundOf(*r).Update();
        return r;
    }
    TempResources resources;
    ResourceOverride override_{resources.root()};
};

}  // namespace

TEST_F(Backgrounds, ParameterTable) {
    RaytraceImpl r;
    std::map<BackgroundType, BackgroundParam>& params = RenderTestSeam::BackgroundOf(r).Parameters();
    params[BackgroundType(5)] = {};
    RenderTestSeam::BackgroundOf(r).InitParameters();
    ASSERT_EQ(params.size(), 6u);
    const std::pair<int, const wchar_t*> names[] = {{0, L"ClearSky"}, {1, L"Fine1"},   {2, L"Fine2"},
                                                    {3, L"Cloudy1"},  {4, L"Cloudy2"}, {8, L"Texture"}};
    auto it = params.begin();
    for (const auto& [type, name] : names) {
        EXPECT_EQ(it->first, type);
        EXPECT_EQ(it->second.name, name);
        ++it;
    }
    EXPECT_EQ(params[BackgroundCloudy2].values[1], 0.15f);
    EXPECT_EQ(params[BackgroundTexture].values[3], 10000.0f);
}

TEST_F(Backgrounds, DefaultAndStoredCubeMap) {
    RaytraceImpl fresh;
    RenderTestSeam::BackgroundOf(fresh).Init();
    EXPECT_EQ(fresh.GetBackgroundOptions().cubeMapNames,
              (std::vector<std::wstring>{L"Alpine", L"asphalt_morning", L"holes"}));
    EXPECT_EQ(fresh.GetBackgroundOptions().cubeMap, 1);

    // An index stored by the plug-in before the scan survives it.
    RaytraceImpl stored;
    stored.SetBackgroundTexture(0);
    RenderTestSeam::BackgroundOf(stored).Init();
    EXPECT_EQ(stored.GetBackgroundOptions().cubeMap, 0);
    stored.SetBackgroundTexture(3);
    RenderTestSeam::BackgroundOf(stored).Init();
    EXPECT_EQ(stored.GetBackgroundOptions().cubeMap, 3);
}

TEST_F(Backgrounds, FaceOrientation) {
    auto r = Renderer();
    for (const FaceFrame& f : kFrames) {
        EXPECT_EQ(Sample(*r, f.forward), FaceColour(f.face)) << f.face;
        // Just inside each corner of the face: u, v = 0.005 or 0.995.
        const float corners[4][2] = {{-0.99f, 0.99f}, {0.99f, 0.99f}, {-0.99f, -0.99f}, {0.99f, -0.99f}};
        for (int c = 0; c < 4; ++c) {
            const Vec3 d = f.forward + f.right * corners[c][0] + f.up * corners[c][1];
            EXPECT_EQ(Sample(*r, d), MarkColour(f.face, c)) << "face " << f.face << " corner " << c;
        }
    }
    // Diagonals: ties go to y over x and to z over both.
    EXPECT_EQ(Sample(*r, {1, 1, 0}), FaceColour(CubeFaceFR));
    EXPECT_EQ(Sample(*r, {-1, -1, 0}), FaceColour(CubeFaceBK));
    EXPECT_EQ(Sample(*r, {-1, 0, 1}), FaceColour(CubeFaceUP));
    EXPECT_EQ(Sample(*r, {0, 1, -1}), FaceColour(CubeFaceDN));
    EXPECT_EQ(Sample(*r, {1, 1, 1}), MarkColour(CubeFaceUP, 3));
    EXPECT_EQ(Sample(*r, {-1, -1, -1}), MarkColour(CubeFaceDN, 2));
}

TEST_F(Backgrounds, ChannelOrderAndAccumulation) {
    auto r = Renderer();
    const Rgb fr = FaceColour(CubeFaceFR);
    EXPECT_EQ(Sample(*r, {0, 1, 0}), fr);
    float c[3];
    RenderTestSeam::BackgroundOf(*r).Sample(c, {0, 1, 0}, true);
    EXPECT_FLOAT_EQ(c[0], fr.b / 255.0f);
    EXPECT_FLOAT_EQ(c[2], fr.r / 255.0f);

    auto context = std::make_unique<RenderingContext>();
    const int lane = 17;
    context->dir[0][lane] = 0, context->dir[1][lane] = 1, context->dir[2][lane] = 0;
    context->weight[lane] = 0.5f;
    context->colour[0][lane] = 1.0f, context->colour[1][lane] = 0.0f, context->colour[2][lane] = 0.25f;
    RenderTestSeam::BackgroundOf(*r).Accumulate(context.get(), lane & ~3, 1 << (lane & 3));
    EXPECT_FLOAT_EQ(context->colour[0][lane], 1.0f + 0.5f * fr.r / 255.0f);
    EXPECT_FLOAT_EQ(context->colour[1][lane], 0.5f * fr.g / 255.0f);
    EXPECT_FLOAT_EQ(context->colour[2][lane], 0.25f + 0.5f * fr.b / 255.0f);
}

TEST_F(Backgrounds, SkyGrid) {
    auto r = Renderer();
    std::vector<Vec3> grid(3);  // appended to, not cleared
    RenderTestSeam::BackgroundOf(*r).SampleSkyColors(grid, false);
    ASSERT_EQ(grid.size(), 3u + 181u * 361u);
    const auto rgb = [](const Vec3& v) {
        return Rgb{uint8_t(std::lround(v.x * 255)), uint8_t(std::lround(v.y * 255)),
                   uint8_t(std::lround(v.z * 255))};
    };
    EXPECT_EQ(rgb(grid[3]), FaceColour(CubeFaceUP));      // straight up
    EXPECT_EQ(rgb(grid.back()), FaceColour(CubeFaceDN));  // straight down
    // Row 90 is the horizon: azimuth 0 looks along +y, 90 along -x, 180 along -y, 270 along +x.
    const size_t horizon = 3 + 90 * 361;
    EXPECT_EQ(rgb(grid[horizon + 0]), FaceColour(CubeFaceFR));
    EXPECT_EQ(rgb(grid[horizon + 90]), FaceColour(CubeFaceLF));
    EXPECT_EQ(rgb(grid[horizon + 180]), FaceColour(CubeFaceBK));
    EXPECT_EQ(rgb(grid[horizon + 270]), FaceColour(CubeFaceRT));
    EXPECT_EQ(rgb(grid[horizon + 360]), FaceColour(CubeFaceFR));

    std::vector<Vec3> bgr;
    RenderTestSeam::BackgroundOf(*r).SampleSkyColors(bgr, true);
    EXPECT_EQ(bgr[0].x, grid[3].z);
    EXPECT_EQ(bgr[0].z, grid[3].x);
}

TEST_F(Backgrounds, MissingFacesAndBadIndexAreBlack) {
    auto holes = Renderer(2);
    EXPECT_EQ(RenderTestSeam::BackgroundOf(*holes).Face(CubeFaceBK), nullptr);
    EXPECT_EQ(Sample(*holes, {0, -1, 0}), (Rgb{0, 0, 0}));
    EXPECT_EQ(Sample(*holes, {0, 1, 0}), FaceColour(CubeFaceFR));

    for (int index : {7, 3}) {
        auto outside = Renderer(index);
        for (const FaceFrame& f : kFrames) {
            EXPECT_EQ(RenderTestSeam::BackgroundOf(*outside).Face(f.face), nullptr);
            EXPECT_EQ(Sample(*outside, f.forward), (Rgb{0, 0, 0}));
        }
    }
    // Switching to a valid index and rebuilding loads it.
    auto later = Renderer(7);
    later->SetBackgroundTexture(1);
    RenderTestSeam::BackgroundOf(*later).Update();
    EXPECT_EQ(Sample(*later, {0, 0, -1}), FaceColour(CubeFaceDN));
}

TEST_F(Backgrounds, SunLightFollowsDateAndNorth) {
    auto r = Renderer(7);  // no faces needed
    SunSettings s;
    s.latitude = 0.0f;
    s.longitude = 0.0f;
    s.timeZone = 0.0f;
    // Close to the March equinox of 2024 at the equator: the sun passes nearly overhead at noon
    // and rises due east.
    s.julianDay = 2460389.5 + (12.0 + 7.5 / 60.0) / 24.0;  // 2024-03-20 12:07:30 UT
    r->SetSunSettings(s);
    RenderTestSeam::BackgroundOf(*r).Update();
    const Light& sun = RenderTestSeam::SceneOf(*r).lights[0];
    EXPECT_EQ(sun.type, LightTypeDirectional);
    EXPECT_NEAR(sun.direction[2], -1.0f, 1e-3f);
    EXPECT_GT(sun.colour[0], 0.95f);
    EXPECT_GT(sun.colour[2], 0.95f);

    struct Case {
        float northAngle;
        Vec3 light;  // direction in which the light travels
    };
    const Case cases[] = {{0.0f, {-1, 0, 0}}, {1.5707964f, {0, -1, 0}}, {3.1415927f, {1, 0, 0}}};
    for (const Case& c : cases) {
        s.northAngle = c.northAngle;
        s.julianDay = 2460389.5 + (6.0 + 8.0 / 60.0) / 24.0;  // sunrise
        r->SetSunSettings(s);
        RenderTestSeam::BackgroundOf(*r).Update();
        EXPECT_NEAR(sun.direction[0], c.light.x, 0.02f) << c.northAngle;
        EXPECT_NEAR(sun.direction[1], c.light.y, 0.02f) << c.northAngle;
        EXPECT_NEAR(sun.direction[2], c.light.z, 0.02f) << c.northAngle;
        // Reddened at the horizon.
        EXPECT_GT(sun.colour[0], sun.colour[2]);
    }
    // At night the sun gives no light.
    s.julianDay = 2460389.5;
    r->SetSunSettings(s);
    RenderTestSeam::BackgroundOf(*r).Update();
    EXPECT_EQ(sun.colour[0] + sun.colour[1] + sun.colour[2], 0.0f);
}

TEST_F(Backgrounds, SettersDuringARebuildAreNotLost) {
    // A change that lands while a rebuild runs must survive it. Each round ends with a set that
    // races the rebuilds; over the rounds a lost change shows almost surely.
    auto r = Renderer(7);
    for (int round = 0; round < 10; ++round) {
        std::atomic<bool> done{false};
        double last = 0.0;
        std::thread setter([&] {
            for (int i = 1; i <= 300; ++i) {
                last = 2460389.5 + round + i / 300.0;
                r->SetJulianDay(last);
            }
            done = true;
        });
        while (!done)
            RenderTestSeam::BackgroundOf(*r).Update();
        setter.join();
        RenderTestSeam::BackgroundOf(*r).Update();
        RaytraceImpl reference;
        reference.SetJulianDay(last);
        RenderTestSeam::BackgroundOf(reference).Update();
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(RenderTestSeam::SceneOf(*r).lights[0].direction[c],
                      RenderTestSeam::SceneOf(reference).lights[0].direction[c])
                << "round " << round;
        EXPECT_FALSE(RenderTestSeam::BackgroundOf(*r).Dirty());
    }
}

TEST_F(Backgrounds, FrameShowsTheCubeMapAboveTheFloor) {
    // A frame through the render loop: a floor below a camera that looks along +y (face FR) and
    // then along +x (face RT); the upper rows show the face, the lower ones the floor.
    RaytraceImpl r;
    const int w = 32, h = 24;
    r.SetImageSize(w, h, 0);
    const int material =
        Input(r).AppendMaterial(MaterialInfo{Vec3{0, 0, 0}, Vec3{0.5f, 0.5f, 0.5f}, Vec3{0, 0, 0}, 1.0f, 0.0f,
                                             0.0f, 0, 1.0f, 0, 1.0f, 0.0f},
                                false, "");
    const float s = 1000.0f;
    const ModelVertex v[4] = {{{-s, -s, -1}, {0, 0, 1}, {0, 0}, {0, 0}},
                              {{s, -s, -1}, {0, 0, 1}, {0, 0}, {0, 0}},
                              {{s, s, -1}, {0, 0, 1}, {0, 0}, {0, 0}},
                              {{-s, s, -1}, {0, 0, 1}, {0, 0}, {0, 0}}};
    const ModelFace faces[2] = {{{0, 1, 2}, material | (material << 16)},
                                {{0, 2, 3}, material | (material << 16)}};
    Input(r).StartMesh();
    Input(r).AppendFaces(4, v, 2, faces);
    Input(r).EndMesh();
    r.SetBackgroundType(BackgroundTexture);
    r.PrepareRendering();

    struct Frame {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    } frame;
    RendererCallbacks callbacks;
    callbacks.userData = &frame;
    callbacks.finished = [](void* data, bool isDone) {
        auto* f = static_cast<Frame*>(data);
        std::lock_guard lock(f->m);
        f->done = isDone;
        f->cv.notify_all();
    };
    r.SetCallbacks(callbacks);
    const auto pixel = [&](int x, int y) {  // row 0 is the bottom row; bytes B, G, R
        const RenderedFrame f = r.GetFrame();
        const uint8_t* p = f.image + y * f.rowBytes + x * 3;
        return Rgb{p[2], p[1], p[0]};
    };
    const auto near = [](Rgb a, Rgb b) {
        return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
    };
    const std::pair<Vec3, int> views[] = {{{0, 1, 0}, CubeFaceFR}, {{1, 0, 0}, CubeFaceRT}};
    for (const auto& [direction, face] : views) {
        {
            std::lock_guard lock(frame.m);
            frame.done = false;
        }
        r.Render(Camera{{0, 0, 0}, direction, {0, 0, 1}, 0.8f, direction}, RenderMode::Preview, false);
        std::unique_lock lock(frame.m);
        ASSERT_TRUE(frame.cv.wait_for(lock, std::chrono::seconds(60), [&] { return frame.done; }));
        lock.unlock();
        r.Stop();  // the image stays as delivered once the loop has ended
        EXPECT_TRUE(near(pixel(w / 2, h - 2), FaceColour(face))) << pixel(w / 2, h - 2) << " face " << face;
        EXPECT_TRUE(near(pixel(2, h - 2), FaceColour(face))) << pixel(2, h - 2);
        EXPECT_FALSE(near(pixel(w / 2, 1), FaceColour(face))) << pixel(w / 2, 1);
    }
    r.Release();
}

TEST_F(Backgrounds, ANewTimeKeepsTheLoadedFacesANewCubeMapReloads) {
    auto r = Renderer(1);
    const uint8_t* before = RenderTestSeam::BackgroundOf(*r).Face(CubeFaceFR);
    ASSERT_NE(before, nullptr);
    r->SetJulianDay(r->GetSunSettings().julianDay + 0.25);
    RenderTestSeam::BackgroundOf(*r).Update();
    EXPECT_EQ(RenderTestSeam::BackgroundOf(*r).Face(CubeFaceFR), before);  // not decoded again
    r->SetBackgroundTexture(0);  // "Alpine": only its FR face exists
    RenderTestSeam::BackgroundOf(*r).Update();
    EXPECT_EQ(RenderTestSeam::BackgroundOf(*r).Face(CubeFaceLF), nullptr);
    EXPECT_EQ(Sample(*r, {0, 1, 0}), FaceColour(CubeFaceFR));
    r->SetBackgroundTexture(1);
    RenderTestSeam::BackgroundOf(*r).Update();
    EXPECT_EQ(Sample(*r, {-1, 0, 0}), FaceColour(CubeFaceLF));
}

TEST(HostileCubeMaps, AFifoOrAHugeClaimLeavesItsFaceBlackAtOnce) {
    // FR is a FIFO that nobody writes to; LF is a few hundred bytes claiming 20000 x 20000 pixels.
    TempResources resources;
    ResourceOverride override_{resources.root()};
    resources.AddCubeMap("hostile", 64, {0, 0, 1, 1, 1, 1});
    const auto folder = resources.cubeMaps() / "hostile";
    const std::string fifo = (folder / "FR.jpg").string();
    ASSERT_TRUE(hostile::MakeFifo(fifo));
    hostile::WriteJpegClaiming((folder / "LF.jpg").string(), 20000, 20000);

    RaytraceImpl r;
    RenderTestSeam::BackgroundOf(r).Init();
    r.SetBackgroundType(BackgroundTexture);
    const int64_t growth = hostile::PeakResidentGrowth([&] {
        EXPECT_TRUE(hostile::EndsWithin(std::chrono::seconds(20), {fifo},
                                        [&] { RenderTestSeam::BackgroundOf(r).Update(); }));
    });
    if (growth >= 0) {
        EXPECT_LT(growth, 128 << 20);  // the faces themselves take 24 MB; the claim would take 1.2 GB
    }
    EXPECT_EQ(RenderTestSeam::BackgroundOf(r).Face(CubeFaceFR), nullptr);
    EXPECT_EQ(RenderTestSeam::BackgroundOf(r).Face(CubeFaceLF), nullptr);
    EXPECT_EQ(Sample(r, {0, -1, 0}), FaceColour(CubeFaceBK));
}

TEST(HostileCubeMaps, StopReturnsWhileTheLoopLoadsFaces) {
    // A frame through the render loop over the hostile folder: the request, the frame and the stop
    // all end, whatever the face files are.
    TempResources resources;
    ResourceOverride override_{resources.root()};
    resources.AddCubeMap("hostile", 64, {0, 1, 1, 1, 1, 1});
    const std::string fifo = (resources.cubeMaps() / "hostile" / "FR.jpg").string();
    ASSERT_TRUE(hostile::MakeFifo(fifo));

    RaytraceImpl r;
    r.SetImageSize(16, 16, 0);
    r.SetBackgroundType(BackgroundTexture);
    r.PrepareRendering();
    EXPECT_TRUE(hostile::EndsWithin(std::chrono::seconds(30), {fifo}, [&] {
        r.Render(Camera{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.8f, {0, 1, 0}}, RenderMode::Preview, false);
        r.Stop();
        r.Render(Camera{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.8f, {0, 1, 0}}, RenderMode::Preview, false);
        r.Stop();
    }));
    r.Release();
}
