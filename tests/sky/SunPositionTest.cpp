// The sun's place against published values: a textbook worked example, the instants of the 2024
// equinoxes and solstices, the noon elevation and azimuth that follow from them at several
// latitudes, the time of solar noon and the azimuth of sunrise.

#include "sky/SunPosition.h"

#include "sky/Astronomy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace sky;

namespace {

double Deg(double r) {
    return r / kDegreesToRadians;
}
double Rad(double d) {
    return d * kDegreesToRadians;
}

// Golden-section search for the maximum of f on [a, b].
double ArgMax(const std::function<double(double)>& f, double a, double b) {
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = b - g * (b - a), d = a + g * (b - a);
    for (int i = 0; i < 100; ++i) {
        if (f(c) > f(d))
            b = d;
        else
            a = c;
        c = b - g * (b - a);
        d = a + g * (b - a);
    }
    return (a + b) / 2.0;
}

// Bisection for the rising zero of f on [a, b] (f(a) < 0 < f(b)).
double RisingZero(const std::function<double(double)>& f, double a, double b) {
    for (int i = 0; i < 100; ++i) {
        const double m = (a + b) / 2.0;
        if (f(m) < 0.0)
            a = m;
        else
            b = m;
    }
    return (a + b) / 2.0;
}

struct SolarEvent {
    const char* name;
    int month, day, hour, minute;  // 2024, UT
    double longitude;              // apparent ecliptic longitude at that instant
    double equationOfTime;         // minutes (apparent minus mean solar time) on that day
};

// Instants published for 2024 (to the minute) and the equation of time on those days.
const SolarEvent kEvents[] = {
    {"March equinox", 3, 20, 3, 6, 0.0, -7.6},
    {"June solstice", 6, 20, 20, 51, 90.0, -1.6},
    {"September equinox", 9, 22, 12, 44, 180.0, 7.4},
    {"December solstice", 12, 21, 9, 21, 270.0, 1.8},
};

double EventDay(const SolarEvent& e) {
    return LocalTimeToJulianDay(2024, e.month, e.day, e.hour, e.minute, 0, 0);
}

}  // namespace

TEST(SunPosition, LocalTimeToJulianDay) {
    EXPECT_DOUBLE_EQ(LocalTimeToJulianDay(2000, 1, 1, 12, 0, 0, 0), 2451545.0);
    EXPECT_DOUBLE_EQ(LocalTimeToJulianDay(2000, 1, 1, 21, 0, 0, 9), 2451545.0);
    EXPECT_DOUBLE_EQ(LocalTimeToJulianDay(2000, 1, 2, 2, 0, 0, 14), 2451545.0);
    EXPECT_DOUBLE_EQ(LocalTimeToJulianDay(2000, 1, 1, 0, 0, 0, -12), 2451545.0);
    EXPECT_NEAR(LocalTimeToJulianDay(2000, 1, 1, 17, 15, 0, 5.25), 2451545.0, 1e-9);
}

TEST(SunPosition, TextbookExample) {
    // 1992-10-13 0h: apparent longitude 199.90895, RA 198.38083, declination -7.78507.
    const SunPosition p = ComputeSunPosition(2448908.5, 0.0, 0.0);
    EXPECT_NEAR(SolarLongitude(2448908.5), 199.90895, 2e-5);
    EXPECT_NEAR(p.eclipticLongitude, 199.90895, 2e-5);
    EXPECT_NEAR(p.rightAscension, 198.38083, 2e-5);
    EXPECT_NEAR(p.declination, -7.78507, 2e-5);
}

TEST(SunPosition, EquinoxesAndSolstices) {
    for (const SolarEvent& e : kEvents) {
        const double jd = EventDay(e);
        const SunPosition p = ComputeSunPosition(jd, 0.0, 0.0);
        double diff = p.eclipticLongitude - e.longitude;
        if (diff > 180.0)
            diff -= 360.0;
        EXPECT_NEAR(diff, 0.0, 0.01) << e.name;
        const double obliquity = 23.436;  // 2024
        EXPECT_NEAR(p.declination, obliquity * std::sin(Rad(e.longitude)), 0.01) << e.name;
    }
}

TEST(SunPosition, NoonAtSeveralLatitudes) {
    const double latitudes[] = {-66.0, -33.9, 0.0, 10.0, 40.0, 51.5, 69.6};
    const double longitudes[] = {-122.4, 0.0, 139.7};
    for (const SolarEvent& e : kEvents) {
        const double declination = 23.436 * std::sin(Rad(e.longitude));
        for (double lon : longitudes) {
            // Solar noon of the event's day at this longitude: mean noon minus the equation of time.
            const double midnight = LocalTimeToJulianDay(2024, e.month, e.day, 0, 0, 0, 0);
            const double expectedNoon = midnight + 0.5 - lon / 360.0 - e.equationOfTime / 1440.0;
            for (double lat : latitudes) {
                const auto elevation = [&](double jd) { return ComputeSunPosition(jd, lat, lon).elevation; };
                const double noon = ArgMax(elevation, expectedNoon - 0.1, expectedNoon + 0.1);
                EXPECT_NEAR((noon - expectedNoon) * 1440.0, 0.0, 1.0)
                    << e.name << " at " << lat << ", " << lon;
                const SunPosition p = ComputeSunPosition(noon, lat, lon);
                // The declination moves up to 0.4 degrees a day: take the one of solar noon itself.
                const double expectedElevation = 90.0 - std::fabs(lat - p.declination);
                EXPECT_NEAR(p.declination, declination, 0.45) << e.name;
                EXPECT_NEAR(p.elevation, expectedElevation, 0.01) << e.name << " at " << lat << ", " << lon;
                // The moving declination shifts the highest point a little off the meridian.
                EXPECT_NEAR(p.hourAngle, 0.0, 0.2);
                if (std::fabs(lat - p.declination) < 10.0)
                    continue;  // near the zenith azimuth is ill-posed
                const double expectedAzimuth = lat > p.declination ? 180.0 : 0.0;
                double azimuthError = std::fabs(p.azimuth - expectedAzimuth);
                azimuthError = std::fmin(azimuthError, 360.0 - azimuthError);
                EXPECT_LT(azimuthError, 0.5) << e.name << " at " << lat << ", " << lon;
            }
        }
    }
}

TEST(SunPosition, SunriseAzimuth) {
    // At the horizon cos(azimuth) = sin(declination) / cos(latitude), in the east in the morning.
    struct Case {
        int eventIndex;
        double latitude, longitude;
    };
    const Case cases[] = {
        {0, 0.0, 0.0}, {1, 40.0, -74.0}, {1, -33.9, 151.2}, {3, 51.5, 0.0}, {2, 60.0, 25.0}};
    for (const Case& c : cases) {
        const SolarEvent& e = kEvents[c.eventIndex];
        // The first mean noon at this longitude after the event (Julian days start at noon UT).
        const double noon = std::ceil(EventDay(e) + c.longitude / 360.0) - c.longitude / 360.0;
        const auto elevation = [&](double jd) {
            return ComputeSunPosition(jd, c.latitude, c.longitude).elevation;
        };
        // Search the rising between 14 hours before and at the nearest solar noon.
        double lo = noon - 14.0 / 24.0, hi = noon;
        ASSERT_LT(elevation(lo), 0.0) << e.name;
        ASSERT_GT(elevation(hi), 0.0) << e.name;
        const double rise = RisingZero(elevation, lo, hi);
        const SunPosition p = ComputeSunPosition(rise, c.latitude, c.longitude);
        const double expected = Deg(std::acos(std::sin(Rad(p.declination)) / std::cos(Rad(c.latitude))));
        EXPECT_NEAR(p.azimuth, expected, 0.01) << e.name << " at " << c.latitude;
    }
    // Hand-worked: the June solstice at 40 degrees north rises 58.7 degrees east of north.
    EXPECT_NEAR(Deg(std::acos(std::sin(Rad(23.436)) / std::cos(Rad(40.0)))), 58.7, 0.05);
}

TEST(SunPosition, Refraction) {
    EXPECT_EQ(AtmosphericRefraction(90.0), 0.0);
    EXPECT_NEAR(AtmosphericRefraction(0.0), 1735.0 / 3600.0, 1e-12);
    // About half a degree at the horizon, a minute of arc at 45 degrees, continuous at the joins.
    EXPECT_NEAR(AtmosphericRefraction(45.0), 58.1 / 3600.0, 0.001);
    EXPECT_NEAR(AtmosphericRefraction(5.0 + 1e-9), AtmosphericRefraction(5.0), 0.005);
    EXPECT_NEAR(AtmosphericRefraction(-0.575 + 1e-9), AtmosphericRefraction(-0.575), 0.005);
    const SunPosition p = ComputeSunPosition(2451545.0, 51.5, 0.0);
    EXPECT_NEAR(p.apparentElevation - p.elevation, AtmosphericRefraction(p.elevation), 1e-12);
}
