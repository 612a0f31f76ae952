// The offscreen target on EGL (no display needed), the daylight model against values worked out
// by hand from its formulas, the configuration file and the sun that the model reports.

#include "sky/Atmosphere.h"
#include "sky/GlobalSkyLock.h"
#include "sky/OpenGLDevice.h"
#include "sky/PreethamSky.h"
#include "sky/SkyModel.h"
#include "sky/SunLight.h"
#include "sky/SunPosition.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

// An atmosphere that paints the bottom `rows` rows red where the sky would be drawn.
class BottomRows : public sky::Atmosphere {
public:
    explicit BottomRows(int rows) : rows_(rows) {}
    int Initialize(int, const char*, bool, void*) override { return E_NOERROR; }
    void SetHaze(float, float, float, double, double) override {}
    void SetCameraMatrix(const double*) override {}
    void SetProjectionMatrix(const double*) override {}
    bool DrawSky(bool, bool, double, bool, bool, bool) override {
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, sky::OpenGLDevice::kFaceSize, rows_);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        return true;
    }
    bool DrawObjects(bool, bool, bool, float) override { return true; }
    void GetSunPosition(float* x, float* y, float* z) override { *x = 0, *y = 1, *z = 0; }
    void GetSunColor(float* r, float* g, float* b) override { *r = *g = *b = 1; }

private:
    int rows_;
};

struct LockedDevice {
    LockedDevice() {
        sky::GlobalSkyLock::Get().lock();
        device = std::make_unique<sky::OpenGLDevice>();
        current = device->MakeCurrent();
    }
    ~LockedDevice() {
        if (current)
            device->ReleaseCurrent();
        device.reset();
        sky::GlobalSkyLock::Get().unlock();
    }
    std::unique_ptr<sky::OpenGLDevice> device;
    bool current = false;
};

std::string SkyResources() {
    return std::string(LR_SOURCE_DIR) + "/resources/sky";
}

}  // namespace

TEST(OfflineTarget, ClearedTargetReadsBackGreenBgra) {
    LockedDevice d;
    ASSERT_TRUE(d.current);
    d.device->Draw();
    std::unique_ptr<uint8_t[]> bytes(d.device->GetBytes());
    ASSERT_NE(bytes, nullptr);
    const int n = sky::OpenGLDevice::kFaceSize * sky::OpenGLDevice::kFaceSize;
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = bytes.get() + 4 * i;
        wrong += !(p[0] == 0 && p[1] == 255 && p[2] == 0 && p[3] == 255);
    }
    EXPECT_EQ(wrong, 0);
}

TEST(OfflineTarget, RowsComeTopFirstAndAnglesAreNegated) {
    LockedDevice d;
    ASSERT_TRUE(d.current);
    BottomRows atmosphere(3);
    d.device->SetAtmosphere(&atmosphere);
    d.device->SetYaw(0.5f);
    d.device->SetPitch(-0.25f);
    EXPECT_EQ(d.device->GetYaw(), -0.5f);
    EXPECT_EQ(d.device->GetPitch(), 0.25f);
    d.device->Draw();
    std::unique_ptr<uint8_t[]> bytes(d.device->GetBytes());
    ASSERT_NE(bytes, nullptr);
    const int size = sky::OpenGLDevice::kFaceSize;
    const auto pixel = [&](int row) {
        return bytes.get() + (static_cast<size_t>(row) * size + size / 2) * 4;
    };
    // The bottom rows of the target (red) are the last rows of the buffer.
    for (int row : {size - 1, size - 3}) {
        EXPECT_EQ(pixel(row)[2], 255) << row;
        EXPECT_EQ(pixel(row)[1], 0) << row;
    }
    EXPECT_EQ(pixel(size - 4)[1], 255);
    EXPECT_EQ(pixel(0)[1], 255);
    EXPECT_EQ(pixel(0)[2], 0);
}

TEST(OfflineTarget, DumpGoesIntoTheNamedFolder) {
    char pattern[] = "/tmp/lr-skydump-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    {
        LockedDevice d;
        ASSERT_TRUE(d.current);
        d.device->Draw();
        EXPECT_TRUE(d.device->DumpSkybox(7, folder.string()));
        EXPECT_FALSE(d.device->DumpSkybox(8, (folder / "missing").string()));
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "skybox-7.png"));
    std::filesystem::remove_all(folder);
}

TEST(Preetham, ZenithValuesByHand) {
    // T = 2, sun at the zenith: chi = (4/9 - 2/120) pi, Y = (4.0453 T - 4.9710) tan chi - 0.2155 T
    // + 2.4192; x and y from the polynomials' constant column: 2 * 0.00394 + 0.25886 and
    // 2 * 0.00516 + 0.26688.
    const double chi = (4.0 / 9.0 - 2.0 / 120.0) * M_PI;
    const sky::PreethamSky sky(0.0, 2.0);
    EXPECT_NEAR(sky.ZenithY(), (4.0453 * 2 - 4.9710) * std::tan(chi) - 0.2155 * 2 + 2.4192, 1e-12);
    EXPECT_NEAR(sky.Zenithx(), 2 * 0.00394 + 0.25886, 1e-12);
    EXPECT_NEAR(sky.Zenithy(), 2 * 0.00516 + 0.26688, 1e-12);

    // Looking at the zenith gives the zenith values whatever the sun.
    for (double sunZenith : {0.2, 0.8, 1.4}) {
        const sky::PreethamSky s(sunZenith, 3.0);
        double Y, x, y;
        s.Evaluate(0.0, sunZenith, Y, x, y);
        EXPECT_NEAR(Y, s.ZenithY(), 1e-9 * s.ZenithY());
        EXPECT_NEAR(x, s.Zenithx(), 1e-12);
        EXPECT_NEAR(y, s.Zenithy(), 1e-12);
        // Brighter toward the sun than away from it at the same height.
        double Ytoward, Yaway;
        s.Evaluate(sunZenith, 0.05, Ytoward, x, y);
        s.Evaluate(sunZenith, 2.0, Yaway, x, y);
        EXPECT_GT(Ytoward, 2.0 * Yaway);
    }
    // A clear noon sky is blue: more blue than red.
    const sky::PreethamSky noon(0.5, 2.5);
    double Y, x, y, rgb[3];
    noon.Evaluate(0.6, 1.5, Y, x, y);
    sky::XyYToLinearRGB(x, y, Y, rgb);
    EXPECT_GT(rgb[2], rgb[0]);
}

TEST(SkyConfig, ReadsValuesAndRefusesBadFiles) {
    char pattern[] = "/tmp/lr-skyconf-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    const auto write = [&](const char* text) {
        std::ofstream(folder / "sky.conf") << text;
        return (folder / "sky.conf").string();
    };
    sky::SkyConfig config;
    EXPECT_TRUE(
        config.Load(write("# comment\nturbidity = 4 # hazy\n\nexposure=0.2\nground_albedo = 0.1 0.2 0.3\n")));
    EXPECT_EQ(config.turbidity, 4.0);
    EXPECT_EQ(config.exposure, 0.2);
    EXPECT_EQ(config.groundAlbedo[2], 0.3);
    const char* bad[] = {"turbidity = 40\n", "exposure = -1\n",  "ground_albedo = 0.1 0.2\n", "colour = 1\n",
                         "turbidity 3\n",    "exposure = nan\n", "night_colour = 1 2 3 4\n"};
    for (const char* text : bad) {
        sky::SkyConfig untouched;
        untouched.turbidity = 5.0;
        EXPECT_FALSE(untouched.Load(write(text))) << text;
        EXPECT_EQ(untouched.turbidity, 5.0) << text;
    }
    EXPECT_FALSE(config.Load((folder / "none.conf").string()));

    sky::SkyModel model;
    EXPECT_EQ(model.Initialize(0, (folder / "nowhere").c_str(), true, nullptr),
              sky::Atmosphere::E_CONFIGURATION_FILE_NOT_FOUND);
    EXPECT_EQ(model.Initialize(0, "", true, nullptr), sky::Atmosphere::E_RESOURCES_PATH_INVALID);
    EXPECT_EQ(model.Initialize(0, SkyResources().c_str(), true, nullptr), sky::Atmosphere::E_NOERROR);
    std::filesystem::remove_all(folder);
}

TEST(SkyModel, SunFromPlaceAndLocalTime) {
    sky::SkyModel model;
    ASSERT_EQ(model.Initialize(0, SkyResources().c_str(), true, nullptr), sky::Atmosphere::E_NOERROR);
    // Tokyo, 2015-06-21: the same instant in local time (zone +9) as in universal time.
    sky::Location tokyo;
    tokyo.latitude = 35.68, tokyo.longitude = 139.7;
    sky::LocalTime local;
    local.year = 2015, local.month = 6, local.day = 21, local.hour = 10, local.minute = 30,
    local.timeZone = 9;
    model.GetConditions().SetLocation(tokyo);
    model.GetConditions().SetTime(local);
    float x, y, z, r, g, b;
    model.GetSunPosition(&x, &y, &z);
    model.GetSunColor(&r, &g, &b);
    const sky::SunPosition p =
        sky::ComputeSunPosition(sky::LocalTimeToJulianDay(2015, 6, 21, 1, 30, 0, 0), 35.68, 139.7);
    const double elevation = (p.apparentElevation) * M_PI / 180.0, azimuth = p.azimuth * M_PI / 180.0;
    // Sky frame: x east, y up, z south.
    EXPECT_NEAR(x, std::sin(azimuth) * std::cos(elevation), 1e-5);
    EXPECT_NEAR(y, std::sin(elevation), 1e-5);
    EXPECT_NEAR(z, -std::cos(azimuth) * std::cos(elevation), 1e-5);
    EXPECT_GT(r, 0.8f);
    EXPECT_GT(b, 0.6f);

    // A daylight-saving clock runs an hour ahead of the zone.
    local.hour = 11;
    local.daylightSaving = true;
    model.GetConditions().SetTime(local);
    float x2, y2, z2;
    model.GetSunPosition(&x2, &y2, &z2);
    EXPECT_NEAR(x2, x, 1e-6);
    EXPECT_NEAR(y2, y, 1e-6);

    // The sun's light is white high up, reddened low, and gone below the horizon.
    float high[3], low[3], set[3];
    sky::SunTransmittance(60.0, 2.6, high);
    sky::SunTransmittance(2.0, 2.6, low);
    sky::SunTransmittance(-1.0, 2.6, set);
    EXPECT_GT(high[2], 0.85f * high[0]);
    EXPECT_LT(low[2], 0.5f * low[0]);
    EXPECT_EQ(set[0] + set[1] + set[2], 0.0f);
}
