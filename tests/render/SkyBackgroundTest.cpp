// The simulated sky behind the renderer: the calls made of the sky model per background type
// (with a recording stand-in), the range guards on place and time, the sun light in lights[0],
// and, with the real model on EGL, face orientation and seamless joins.

#include "CoreTestScenes.h"
#include "base/JulianDay.h"
#include "sky/CubeFaceLookup.h"
#include "RenderTestSeam.h"
#include "sky/Atmosphere.h"
#include "sky/OpenGLDevice.h"
#include "sky/SunPosition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class RecordingAtmosphere : public sky::Atmosphere {
public:
    int Initialize(int, const char*, bool, void*) override { return E_NOERROR; }
    void SetHaze(float r, float g, float b, double depth, double density) override {
        std::ostringstream s;
        s << "haze " << r << ' ' << g << ' ' << b << ' ' << depth << ' ' << density;
        calls.push_back(s.str());
    }
    void SetCameraMatrix(const double*) override { calls.push_back("camera"); }
    void SetProjectionMatrix(const double*) override { calls.push_back("projection"); }
    bool DrawSky(bool a, bool b, double c, bool d, bool e, bool f) override {
        std::ostringstream s;
        s << "sky " << a << b << c << d << e << f;
        calls.push_back(s.str());
        return true;
    }
    bool DrawObjects(bool a, bool b, bool c, float d) override {
        std::ostringstream s;
        s << "objects " << a << b << c << d;
        calls.push_back(s.str());
        return true;
    }
    void GetSunPosition(float* x, float* y, float* z) override {
        calls.push_back("sunPosition");
        *x = sun[0], *y = sun[1], *z = sun[2];
    }
    void GetSunColor(float* r, float* g, float* b) override {
        calls.push_back("sunColour");
        *r = colour[0], *g = colour[1], *b = colour[2];
    }

    std::vector<std::string> calls;
    float sun[3] = {0, 1, 0};
    float colour[3] = {0.9f, 0.8f, 0.7f};
};

// A renderer whose sky model is the recording stand-in, drawn into a real offscreen target.
struct RecordedRenderer {
    RecordedRenderer() {
        RenderTestSeam::BackgroundOf(r).Init();
        RenderTestSeam::BackgroundOf(r).ReplaceAtmosphere(recorder = new RecordingAtmosphere);
    }
    ~RecordedRenderer() { RenderTestSeam::BackgroundOf(r).Release(); }
    std::vector<std::string> Rebuild() {
        recorder->calls.clear();
        RenderTestSeam::BackgroundOf(r).Update();
        return recorder->calls;
    }
    RaytraceImpl r;
    RecordingAtmosphere* recorder;
};

const std::string kClearHaze = "haze 0.8 0.8 0.8 0 0.001";
const std::string kDrawSky = "sky 100111";

std::vector<std::string> SixFaces() {
    std::vector<std::string> calls;
    for (int k = 0; k < 6; ++k)
        calls.insert(calls.end(), {"camera", "projection", kDrawSky, "objects 1110"});
    return calls;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LayerRow {
    int type;
    bool infinite;
    double altitude, thickness, length, width, coverage;
};

}  // namespace

TEST(SkyBackground, CallsAndLayersPerType) {
    RecordedRenderer rr;
    ASSERT_TRUE(RenderTestSeam::BackgroundOf(rr.r).HasSkyDevice());
    const std::vector<std::string> sun = {"sunColour", "sunPosition"};
    struct Case {
        BackgroundType type;
        std::vector<LayerRow> layers;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {BackgroundClearSky, {}, Join(Join({kClearHaze}, SixFaces()), sun)},
        {BackgroundFine1,
         {{1, false, 8000, 0, 200000, 200000, 1.0}},
         Join(Join({kClearHaze}, SixFaces()), sun)},
        {BackgroundFine2,
         {{1, false, 8000, 0, 200000, 200000, 1.0}, {3, true, 1000, 500, 30000, 30000, 0.15}},
         Join(Join({kClearHaze}, SixFaces()), sun)},
        {BackgroundCloudy1,
         {{2, false, 2500, 0, 300000, 300000, 0.6}, {4, true, 1000, 500, 30000, 30000, 0.5}},
         Join(Join({kClearHaze}, SixFaces()), sun)},
        // The haze depth of "Cloudy2" is the fourth value of its row.
        {BackgroundCloudy2,
         {{2, false, 2000, 100, 300000, 300000, 0.85}, {4, true, 500, 1000, 30000, 30000, 0.5}},
         Join(Join({kClearHaze, kClearHaze}, SixFaces()), sun)},
        // Texture: the weather is cleared, the faces come from files.
        {BackgroundTexture, {}, Join({kClearHaze, kDrawSky}, sun)},
        // A type without a row draws the sky without clouds and adds no row.
        {BackgroundType(6), {}, Join(Join({kClearHaze}, SixFaces()), sun)},
    };
    for (const Case& c : cases) {
        rr.r.SetBackgroundType(c.type);
        EXPECT_EQ(rr.Rebuild(), c.calls) << "type " << c.type;
        const auto& layers = rr.recorder->GetConditions().GetCloudLayers();
        ASSERT_EQ(layers.size(), c.layers.size()) << "type " << c.type;
        for (size_t i = 0; i < layers.size(); ++i) {
            const sky::CloudLayer& l = *layers[i];
            const LayerRow& e = c.layers[i];
            EXPECT_EQ(l.GetType(), e.type);
            EXPECT_EQ(l.GetIsInfinite(), e.infinite);
            EXPECT_EQ(l.GetBaseAltitude(), e.altitude);
            EXPECT_EQ(l.GetThickness(), e.thickness);
            EXPECT_EQ(l.GetBaseLength(), e.length);
            EXPECT_EQ(l.GetBaseWidth(), e.width);
            EXPECT_EQ(l.GetCoverage(), e.coverage);
            EXPECT_FALSE(l.GetFadeTowardEdges());
            EXPECT_TRUE(l.IsGenerated());
        }
        EXPECT_EQ(rr.recorder->GetConditions().GetPrecipitationType(), sky::NONE);
        for (int f = 0; f < sky::CubeFaceCount; ++f)
            EXPECT_NE(RenderTestSeam::BackgroundOf(rr.r).Face(f), nullptr) << "type " << c.type;
    }
    EXPECT_EQ(rr.r.GetBackgroundOptions().params.size(), 6u);
    EXPECT_EQ(rr.r.GetBackgroundOptions().params.count(BackgroundType(6)), 0u);

    // A new time of day redraws the faces and the sun but keeps the clouds.
    rr.r.SetBackgroundType(BackgroundFine2);
    rr.Rebuild();
    const sky::CloudLayer* cirrus = rr.recorder->GetConditions().GetCloudLayers()[0].get();
    rr.r.SetJulianDay(rr.r.GetSunSettings().julianDay + 0.1);
    EXPECT_EQ(rr.Rebuild(), Join(SixFaces(), sun));
    EXPECT_EQ(rr.recorder->GetConditions().GetCloudLayers()[0].get(), cirrus);
    // Nothing changed: nothing is redrawn.
    EXPECT_TRUE(rr.Rebuild().empty());
}

TEST(SkyBackground, PlaceAndTimeGuards) {
    RecordedRenderer rr;
    const sky::Location defaults;
    const sky::LocalTime defaultTime;
    struct Case {
        float latitude, longitude, timeZone;
        int year;
        double expectLatitude, expectLongitude, expectZone;
        int expectYear;
    };
    const Case cases[] = {
        {45.0f, 10.0f, 1.0f, 2015, 45.0, 10.0, 1.0, 2015},
        {95.0f, 10.0f, 1.0f, 2015, defaults.latitude, 10.0, 1.0, 2015},
        {-90.0f, -181.0f, -12.0f, 2015, -90.0, defaults.longitude, -12.0, 2015},
        {NAN, 180.0f, 14.0f, 2015, defaults.latitude, 180.0, 14.0, 2015},
        {0.0f, 0.0f, 14.5f, 1581, 0.0, 0.0, defaultTime.timeZone, defaultTime.year},
        {0.0f, 0.0f, -12.5f, 1582, 0.0, 0.0, defaultTime.timeZone, 1582},
    };
    for (const Case& c : cases) {
        SunSettings s;
        s.latitude = c.latitude;
        s.longitude = c.longitude;
        s.timeZone = c.timeZone;
        s.julianDay =
            CalendarToJulianDay(1, c.year, 11, 20, 14.5, std::isfinite(c.longitude) ? c.longitude : 0.0);
        rr.r.SetSunSettings(s);
        rr.Rebuild();
        const sky::Location& l = rr.recorder->GetConditions().GetLocation();
        const sky::LocalTime& t = rr.recorder->GetConditions().GetTime();
        EXPECT_EQ(l.latitude, c.expectLatitude) << c.latitude;
        EXPECT_EQ(l.longitude, c.expectLongitude) << c.longitude;
        EXPECT_EQ(t.timeZone, c.expectZone) << c.timeZone;
        EXPECT_EQ(t.year, c.expectYear) << c.year;
        // Month, day and time still apply when the year does not.
        EXPECT_EQ(t.month, 11);
        EXPECT_EQ(t.hour, 14);
        EXPECT_EQ(t.minute, 30);
        EXPECT_FALSE(t.daylightSaving);
    }
}

TEST(SkyBackground, SunIntoFirstLight) {
    RecordedRenderer rr;
    struct Case {
        float north;
        float sun[3];    // sky frame, toward the sun
        float light[3];  // world, the direction the light travels
    };
    const Case cases[] = {
        {0.0f, {0, 1, 0}, {0, 0, -1}},       {0.0f, {1, 0, 0}, {-1, 0, 0}},
        {1.5707964f, {1, 0, 0}, {0, -1, 0}}, {0.0f, {0, 0, -1}, {0, -1, 0}},  // from the north (kit -z)
        {0.0f, {0, 0, 0}, {0, -1, 0}},  // a broken direction leaves the light as it was
    };
    for (const Case& c : cases) {
        SunSettings s = rr.r.GetSunSettings();
        s.northAngle = c.north;
        rr.r.SetSunSettings(s);
        std::copy(c.sun, c.sun + 3, rr.recorder->sun);
        rr.Rebuild();
        const Light& light = RenderTestSeam::SceneOf(rr.r).lights[0];
        EXPECT_EQ(light.type, LightTypeDirectional);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(light.direction[i], c.light[i], 1e-6f) << c.north << " " << i;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(light.colour[i], rr.recorder->colour[i]);
    }
}

namespace {

// The real sky model with a test configuration: a dim exposure leaves only the sun's disc at the
// top of the range, so the brightest texel shows where the faces put the sun.
class RealSky : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lr-realsky-XXXXXX";
        root_ = mkdtemp(pattern);
        std::filesystem::create_directories(root_ / "sky");
        std::filesystem::create_directories(root_ / "CubeMaps");
        std::ofstream(root_ / "sky" / "sky.conf") << "turbidity = 2.5\nexposure = " << Exposure() << "\n";
        old_ = std::getenv("LUMAROAM_RESOURCES") ? std::getenv("LUMAROAM_RESOURCES") : "";
        setenv("LUMAROAM_RESOURCES", root_.c_str(), 1);
    }
    void TearDown() override {
        if (old_.empty())
            unsetenv("LUMAROAM_RESOURCES");
        else
            setenv("LUMAROAM_RESOURCES", old_.c_str(), 1);
        std::filesystem::remove_all(root_);
    }
    virtual double Exposure() const { return 0.0005; }

    // Lat 47.4, lon 8.5, 2024-06-21 09:00 in zone +1; the sun at about 40 degrees, south-east.
    SunSettings Settings(float north) const {
        SunSettings s;
        s.northAngle = north;
        s.latitude = 47.4f;
        s.longitude = 8.5f;
        s.timeZone = 1.0f;
        s.julianDay = DateTimeToJulianDay(2024, 6, 21, 9, 0, 0, 8.5f);
        return s;
    }

    std::filesystem::path root_;
    std::string old_;
};

class RealSkySeams : public RealSky {
protected:
    double Exposure() const override { return 0.09; }
};

float Brightness(const uint8_t* p) {
    return float(p[0]) + p[1] + p[2];
}

}  // namespace

TEST_F(RealSky, BrightestTexelIsTheSun) {
    for (float north : {0.0f, 0.7f}) {
        RaytraceImpl r;
        RenderTestSeam::BackgroundOf(r).Init();
        ASSERT_TRUE(RenderTestSeam::BackgroundOf(r).HasSkyDevice());
        ASSERT_NE(RenderTestSeam::BackgroundOf(r).Atmosphere(), nullptr);
        const SunSettings s = Settings(north);
        r.SetSunSettings(s);
        r.SetBackgroundType(BackgroundClearSky);
        RenderTestSeam::BackgroundOf(r).Update();

        int bestFace = -1, bestColumn = 0, bestRow = 0;
        float best = -1.0f;
        for (int f = 0; f < sky::CubeFaceCount; ++f) {
            ASSERT_NE(RenderTestSeam::BackgroundOf(r).Face(f), nullptr);
            for (int row = 0; row < 1024; ++row)
                for (int column = 0; column < 1024; ++column) {
                    const float b =
                        Brightness(RenderTestSeam::BackgroundOf(r).Face(f) + (row * 1024 + column) * 4);
                    if (b > best)
                        best = b, bestFace = f, bestColumn = column, bestRow = row;
                }
        }
        float d[3];
        sky::CubeTexelDirection(bestFace, bestColumn, bestRow, 1024, 1024, d);
        const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);

        // Where the sun is: east, north, up turned by the north angle.
        const sky::SunPosition p = sky::ComputeSunPosition(s.julianDay, s.latitude, s.longitude);
        const double az = p.azimuth * M_PI / 180.0, el = p.apparentElevation * M_PI / 180.0;
        const double east = std::sin(az) * std::cos(el), northward = std::cos(az) * std::cos(el);
        const double expected[3] = {std::cos(north) * east - std::sin(north) * northward,
                                    std::sin(north) * east + std::cos(north) * northward, std::sin(el)};
        const double cosine = (d[0] * expected[0] + d[1] * expected[1] + d[2] * expected[2]) / length;
        EXPECT_GT(cosine, std::cos(1.0 * M_PI / 180.0))
            << "north " << north << ": face " << bestFace << " at " << bestColumn << ", " << bestRow;
        // The light of the first light comes from there.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(-RenderTestSeam::SceneOf(r).lights[0].direction[i], expected[i], 1e-3) << i;
        RenderTestSeam::BackgroundOf(r).Release();
    }
}

TEST_F(RealSkySeams, FacesJoinWithoutSeams) {
    RaytraceImpl r;
    RenderTestSeam::BackgroundOf(r).Init();
    ASSERT_NE(RenderTestSeam::BackgroundOf(r).Atmosphere(), nullptr);
    r.SetSunSettings(Settings(0.3f));
    r.SetBackgroundType(BackgroundFine2);
    RenderTestSeam::BackgroundOf(r).Update();
    // Across each edge, compare a border texel with the texel one step beyond it on the
    // neighbouring face, and with its neighbour inside its own face.
    double across = 0.0, inside = 0.0;
    int count = 0;
    for (int f = 0; f < sky::CubeFaceCount; ++f) {
        ASSERT_NE(RenderTestSeam::BackgroundOf(r).Face(f), nullptr);
        for (int i = 0; i < 1024; i += 4) {
            const int edges[4][4] = {{i, 0, i, -1}, {i, 1023, i, 1024}, {0, i, -1, i}, {1023, i, 1024, i}};
            for (const auto& e : edges) {
                const int column = e[0], row = e[1];
                float beyond[3];
                sky::CubeTexelDirection(f, e[2], e[3], 1024, 1024, beyond);
                float c[3];
                RenderTestSeam::BackgroundOf(r).Sample(c, {beyond[0], beyond[1], beyond[2]}, true);
                const uint8_t* p = RenderTestSeam::BackgroundOf(r).Face(f) + (row * 1024 + column) * 4;
                const int inColumn = column + (e[2] - column) * -1, inRow = row + (e[3] - row) * -1;
                const uint8_t* q = RenderTestSeam::BackgroundOf(r).Face(f) + (inRow * 1024 + inColumn) * 4;
                for (int k = 0; k < 3; ++k) {
                    across += std::fabs(c[k] * 255.0f - p[k]);
                    inside += std::fabs(float(q[k]) - p[k]);
                }
                ++count;
            }
        }
    }
    across /= 3.0 * count;
    inside /= 3.0 * count;
    EXPECT_LT(across, 1.5 * inside + 1.0) << "across " << across << ", inside " << inside;
    RenderTestSeam::BackgroundOf(r).Release();
}

TEST_F(RealSkySeams, DragPreviewsLookLikeTheSkyAndFullShadingGetsTheFullFaces) {
    RaytraceImpl full, dragged;
    for (RaytraceImpl* r : {&full, &dragged}) {
        RenderTestSeam::BackgroundOf(*r).Init();
        ASSERT_NE(RenderTestSeam::BackgroundOf(*r).Atmosphere(), nullptr);
        r->SetSunSettings(Settings(0.3f));
        r->SetBackgroundType(BackgroundFine2);
    }
    RenderTestSeam::BackgroundOf(full).Update();
    RenderTestSeam::BackgroundOf(dragged).UpdatePreview();
    ASSERT_TRUE(RenderTestSeam::BackgroundOf(dragged).PreviewFaces());
    // A preview face is the full one at a quarter of the resolution: blocks of 4 x 4 equal texels
    // whose colours stay close to the full face's.
    constexpr int kBlock = 1024 / Background::kPreviewFaceSize;
    for (int f = 0; f < sky::CubeFaceCount; ++f) {
        ASSERT_NE(RenderTestSeam::BackgroundOf(dragged).Face(f), nullptr);
        double difference = 0.0;
        for (int row = 0; row < 1024; ++row)
            for (int column = 0; column < 1024; ++column) {
                const uint8_t* p = RenderTestSeam::BackgroundOf(dragged).Face(f) + (row * 1024 + column) * 4;
                const uint8_t* corner = RenderTestSeam::BackgroundOf(dragged).Face(f) +
                                        ((row / kBlock * kBlock) * 1024 + column / kBlock * kBlock) * 4;
                ASSERT_EQ(std::memcmp(p, corner, 4), 0) << "face " << f << " at " << column << ", " << row;
                const uint8_t* q = RenderTestSeam::BackgroundOf(full).Face(f) + (row * 1024 + column) * 4;
                for (int k = 0; k < 3; ++k)
                    difference += std::abs(int(p[k]) - int(q[k]));
            }
        EXPECT_LT(difference / (3.0 * 1024 * 1024), 4.0) << "face " << f;
    }
    // The sun is the same whatever the faces' size.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RenderTestSeam::SceneOf(dragged).lights[0].direction[i],
                  RenderTestSeam::SceneOf(full).lights[0].direction[i]);
    // A preview asked for again without a change draws nothing; full shading draws the full faces.
    const uint8_t* preview = RenderTestSeam::BackgroundOf(dragged).Face(0);
    RenderTestSeam::BackgroundOf(dragged).UpdatePreview();
    EXPECT_EQ(RenderTestSeam::BackgroundOf(dragged).Face(0), preview);
    EXPECT_TRUE(RenderTestSeam::BackgroundOf(dragged).Refine(nullptr));
    EXPECT_FALSE(RenderTestSeam::BackgroundOf(dragged).PreviewFaces());
    for (int f = 0; f < sky::CubeFaceCount; ++f)
        EXPECT_EQ(std::memcmp(RenderTestSeam::BackgroundOf(dragged).Face(f),
                              RenderTestSeam::BackgroundOf(full).Face(f), 1024 * 1024 * 4),
                  0)
            << "face " << f;
    RenderTestSeam::BackgroundOf(full).Release();
    RenderTestSeam::BackgroundOf(dragged).Release();
}

TEST_F(RealSkySeams, SkyTypesLookPlainlyDifferent) {
    // The sky above the horizon through the light-map grid, per type, at noon.
    std::vector<std::vector<Vec3>> skies;
    RaytraceImpl r;
    RenderTestSeam::BackgroundOf(r).Init();
    ASSERT_NE(RenderTestSeam::BackgroundOf(r).Atmosphere(), nullptr);
    SunSettings s = Settings(0.0f);
    s.julianDay = DateTimeToJulianDay(2024, 6, 21, 13, 0, 0, 8.5f);
    r.SetSunSettings(s);
    for (int type = BackgroundClearSky; type <= BackgroundCloudy2; ++type) {
        r.SetBackgroundType(BackgroundType(type));
        RenderTestSeam::BackgroundOf(r).Update();
        std::vector<Vec3> grid;
        RenderTestSeam::BackgroundOf(r).SampleSkyColors(grid, false);
        grid.resize(85 * 361);  // rows above 5 degrees of elevation
        skies.push_back(grid);
    }
    RenderTestSeam::BackgroundOf(r).Release();
    // Share of directions whose colour differs clearly from the clear sky: the cloud cover.
    std::vector<double> cover;
    for (const auto& sky : skies) {
        int changed = 0;
        for (size_t i = 0; i < sky.size(); ++i) {
            const Vec3 d = sky[i] - skies[0][i];
            changed += std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z) > 0.15f;
        }
        cover.push_back(double(changed) / sky.size());
    }
    std::ostringstream all;
    for (double c : cover)
        all << ' ' << c;
    EXPECT_EQ(cover[BackgroundClearSky], 0.0) << all.str();
    EXPECT_GT(cover[BackgroundFine1], 0.02) << all.str();
    EXPECT_GT(cover[BackgroundFine2], cover[BackgroundFine1]) << all.str();
    EXPECT_GT(cover[BackgroundCloudy1], 2.0 * cover[BackgroundFine2]) << all.str();
    EXPECT_GT(cover[BackgroundCloudy2], 0.4) << all.str();
}

TEST(SkyBackground, WithoutOpenGLFacesComeFromTheCubeMapAndTheSunFromTheModel) {
    // The repository's resources: the sky model's settings and the default cube map.
    RaytraceImpl r;
    RenderTestSeam::BackgroundOf(r).Init();
    ASSERT_NE(RenderTestSeam::BackgroundOf(r).Atmosphere(), nullptr);
    RenderTestSeam::BackgroundOf(r).DropSkyDevice();  // a window without a sky device

    SunSettings s;
    s.latitude = 47.4f, s.longitude = 8.5f, s.timeZone = 1.0f;
    s.julianDay = DateTimeToJulianDay(2024, 6, 21, 13, 0, 0, 8.5f);
    r.SetSunSettings(s);
    r.SetBackgroundType(BackgroundFine2);
    RenderTestSeam::BackgroundOf(r).Update();
    for (int f = 0; f < sky::CubeFaceCount; ++f)
        EXPECT_NE(RenderTestSeam::BackgroundOf(r).Face(f), nullptr);
    const Light& sun = RenderTestSeam::SceneOf(r).lights[0];
    EXPECT_LT(sun.direction[2], -0.8f);  // high in the sky at midday in June
    EXPECT_NEAR(std::sqrt(sun.direction[0] * sun.direction[0] + sun.direction[1] * sun.direction[1] +
                          sun.direction[2] * sun.direction[2]),
                1.0f, 1e-5f);
    EXPECT_GT(sun.colour[0], 0.9f);
    EXPECT_LT(sun.colour[0], 1.01f);  // not the placeholder
    RenderTestSeam::BackgroundOf(r).Release();
}

namespace {

// What the renderer reported; read once its queue has drained.
struct Reports {
    int frames = 0;  // finished frames
    int failures = 0;
};

}  // namespace

// The first frame's sky faces are drawn on a thread of their own; what that thread throws reaches
// neither the render loop (which draws the faces again and delivers its frame) nor Release on the
// owner's thread.
TEST(SkyBackground, AFailedFirstSkyIsDrawnAgainAndNeverThrownAtItsWaiters) {
    const std::exception_ptr errors[] = {std::make_exception_ptr(std::bad_alloc()),
                                         std::make_exception_ptr(std::runtime_error("no sky"))};
    for (const std::exception_ptr& error : errors) {
        RaytraceImpl r;
        Reports reports;
        RendererCallbacks callbacks;
        callbacks.finished = [](void* userData, bool isDone) {
            static_cast<Reports*>(userData)->frames += isDone;
        };
        callbacks.failure = [](void* userData, const char*) { ++static_cast<Reports*>(userData)->failures; };
        callbacks.userData = &reports;
        r.SetCallbacks(callbacks);
        coretest::AddQuadMesh(r, 0.0f, coretest::AddMaterial(r), 4.0f);
        r.SetImageSize(16, 12, 0);
        r.PrepareRendering();
        r.FinishLoading();
        RenderTestSeam::FailFirstSkyFaces(r, error);
        r.Render(Camera{{0, 0, 5}, {0, 0, -1}, {0, 1, 0}, 1.0f, {0, 0, 0}}, RenderMode::Preview, false);
        RenderTestSeam::DrainRenderQueue(r);
        EXPECT_EQ(reports.frames, 1);
        EXPECT_EQ(reports.failures, 0);

        RenderTestSeam::FailFirstSkyFaces(r, error);
        EXPECT_NO_THROW(r.Release());
        // Release ran to its end: the scene and the images are gone.
        EXPECT_EQ(r.GetSceneSummary().meshCount, 0);
        EXPECT_EQ(r.GetFrame().image, nullptr);
    }
}
