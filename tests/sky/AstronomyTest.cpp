// The astronomy routines against values worked out by hand from their formulas and against
// published worked examples (positions of stars and planets from textbook examples).

#include "sky/Astronomy.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sky;

TEST(Astronomy, ScalarHelpers) {
    EXPECT_DOUBLE_EQ(CenturiesSince1900(2415021.0), 0.0);
    EXPECT_DOUBLE_EQ(CenturiesSince1900(2415021.0 + 36525.0), 1.0);
    EXPECT_DOUBLE_EQ(CenturiesSince1800(2378496.0 + 2 * 36525.0), 2.0);
    EXPECT_DOUBLE_EQ(ObliquityOfEcliptic(2415021.0), 23.4523);
    EXPECT_NEAR(ObliquityOfEcliptic(2415021.0 + 36525.0), 23.4523 - 0.013 - 1.6388e-7, 1e-12);

    EXPECT_NEAR(WrapValue(725.0, 360.0), 5.0, 1e-12);
    EXPECT_NEAR(WrapValue(-30.0, 360.0), 330.0, 1e-12);
    EXPECT_DOUBLE_EQ(WrapValue(-1.5, 24.0), 22.5);

    // Corners of the cell, then its middle: u = 10, w = 25, result 17.5.
    EXPECT_DOUBLE_EQ(InterpolateGrid10(1, 2, 3, 4, 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(InterpolateGrid10(1, 2, 3, 4, 0, 10), 3.0);
    EXPECT_DOUBLE_EQ(InterpolateGrid10(1, 2, 3, 4, 10, 0), 2.0);
    EXPECT_DOUBLE_EQ(InterpolateGrid10(1, 2, 3, 4, 10, 10), 4.0);
    EXPECT_DOUBLE_EQ(InterpolateGrid10(0, 10, 20, 40, 5, 5), 17.5);
}

TEST(Astronomy, SexagesimalAndRounding) {
    EXPECT_NEAR(SexagesimalToDegrees(12.3045), 12.5125, 1e-9);
    EXPECT_NEAR(SexagesimalToDegrees(-12.3045), -12.5125, 1e-9);
    EXPECT_NEAR(SexagesimalHoursToDegrees(1.3), 22.5, 1e-9);
    EXPECT_NEAR(SexagesimalToDegreesWithCarry(12.3045), 12.5125, 1e-9);
    EXPECT_NEAR(DegreesToSexagesimal(12.5125), 12.3045, 1e-9);
    EXPECT_NEAR(DegreesToSexagesimal(-0.5125), -0.3045, 1e-9);
    EXPECT_NEAR(DegreesToSexagesimalHours(180.0), 12.0, 1e-12);
    EXPECT_NEAR(DegreesToSexagesimalHours(22.5), 1.3, 1e-12);

    double d, m, s;
    SplitSexagesimal(d, m, s, -12.3045);
    EXPECT_EQ(d, -12.0);
    EXPECT_EQ(m, 30.0);
    EXPECT_NEAR(s, 45.0, 1e-6);

    EXPECT_DOUBLE_EQ(RoundTo2Decimals(1.125), 1.13);
    EXPECT_DOUBLE_EQ(RoundTo2Decimals(-1.125), -1.13);
    EXPECT_DOUBLE_EQ(RoundTo2Decimals(1.124), 1.12);
    EXPECT_DOUBLE_EQ(RoundTo3Decimals(0.0625), 0.063);
    EXPECT_DOUBLE_EQ(RoundTo3Decimals(-0.0625), -0.063);
}

TEST(Astronomy, LocalSiderealTime) {
    // D = 0: G = 18.6461 hours; a longitude adds longitude / 15 hours, folded into [0, 24).
    EXPECT_NEAR(LocalSiderealTime(2415020.0, 0.0), 18.6461, 1e-9);
    EXPECT_NEAR(LocalSiderealTime(2415020.0, 15.0), 19.6461, 1e-9);
    EXPECT_NEAR(LocalSiderealTime(2415020.0, 90.0), 0.6461, 1e-9);
    EXPECT_NEAR(LocalSiderealTime(2415020.0, -285.0), 23.6461, 1e-9);
    // Greenwich mean sidereal time at 2000-01-01 12:00 UT is 18.697374558 hours.
    EXPECT_NEAR(LocalSiderealTime(2451545.0, 0.0), 18.697374558, 1e-4);
}

TEST(Astronomy, EclipticAndEquatorial) {
    const double j2000 = 2451545.0;
    const double obliquity = ObliquityOfEcliptic(j2000);
    double ra, dec;
    EclipticToEquatorial(ra, dec, j2000, 90.0, 0.0);
    EXPECT_NEAR(ra, 90.0, 1e-9);
    EXPECT_NEAR(dec, obliquity, 1e-9);
    EclipticToEquatorial(ra, dec, j2000, 270.0, 0.0);
    EXPECT_NEAR(ra, 270.0, 1e-9);
    EXPECT_NEAR(dec, -obliquity, 1e-9);

    // Pollux (textbook example): RA 116.328942, Dec 28.026183 give ecliptic longitude 113.215630
    // and latitude 6.684170 with the obliquity of J2000.
    double lambda, beta;
    EquatorialToEcliptic(lambda, beta, j2000, 116.328942, 28.026183);
    EXPECT_NEAR(lambda, 113.215630, 1e-4);
    EXPECT_NEAR(beta, 6.684170, 1e-4);

    // Round trips, including right ascensions that must come back in [0, 360).
    const double cases[][2] = {{10.0, 5.0}, {200.0, -40.0}, {359.0, 60.0}, {123.4, -89.0}};
    for (const auto& c : cases) {
        EclipticToEquatorial(ra, dec, j2000, c[0], c[1]);
        EquatorialToEcliptic(lambda, beta, j2000, ra, dec);
        EXPECT_NEAR(lambda, c[0], 1e-9) << c[0] << ", " << c[1];
        EXPECT_NEAR(beta, c[1], 1e-9) << c[0] << ", " << c[1];
        EXPECT_GE(ra, 0.0);
        EXPECT_LT(ra, 360.0);
    }
}

TEST(Astronomy, EquatorialToHorizontal) {
    // Venus seen from Washington on 1987-04-10 19:21 UT (textbook example): azimuth 68.0337
    // degrees west of south, altitude 15.1249. The example uses apparent sidereal time; the mean
    // time used here differs by about a second of time.
    double azimuth, altitude;
    EquatorialToHorizontal(azimuth, altitude, 2446896.30625, 347.3193375, -6.719892,
                           SexagesimalToDegrees(38.5517), -SexagesimalToDegrees(77.0356));
    EXPECT_NEAR(azimuth, 68.0337, 0.02);
    EXPECT_NEAR(altitude, 15.1249, 0.02);

    // A star on the meridian: due south (0) when it culminates south of the zenith, north (180)
    // when north of it, at altitude 90 - |latitude - declination|.
    const double lst = LocalSiderealTime(2451545.0, 10.0) * 15.0;
    EquatorialToHorizontal(azimuth, altitude, 2451545.0, lst, 20.0, 50.0, 10.0);
    EXPECT_NEAR(azimuth, 0.0, 1e-9);
    EXPECT_NEAR(altitude, 60.0, 1e-9);
    EquatorialToHorizontal(azimuth, altitude, 2451545.0, lst, 70.0, 50.0, 10.0);
    EXPECT_NEAR(std::fabs(azimuth), 180.0, 1e-9);
    EXPECT_NEAR(altitude, 70.0, 1e-9);
    // Six sidereal hours later it sets: west of south (positive azimuth).
    EquatorialToHorizontal(azimuth, altitude, 2451545.0, lst - 90.0, 0.0, 50.0, 10.0);
    EXPECT_NEAR(azimuth, 90.0, 1e-9);
    EXPECT_NEAR(altitude, 0.0, 1e-9);
}

TEST(Astronomy, PrecessEquatorial) {
    // At noon of 1 January of the epoch year nothing moves.
    double ra, dec;
    const double j2000 = 2451545.0;
    PrecessEquatorial(ra, dec, j2000, 2000, 41.054063, 49.227750, 0.5, -0.1);
    EXPECT_NEAR(ra, 41.054063, 1e-9);
    EXPECT_NEAR(dec, 49.227750, 1e-9);

    // Theta Persei (textbook example) from J2000.0 to 2028-11-13.19: RA 2h44m11.986s,
    // Dec +49 13' 42.48", proper motion +0.03425 s and -0.0895" a year, becomes RA 41.547214,
    // Dec 49.348483. The proper motion in RA is given here along the great circle.
    const double ra0 = SexagesimalHoursToDegrees(2.4411986);
    const double dec0 = SexagesimalToDegrees(49.134248);
    const double muRA = 0.03425 * 15.0 * std::cos(dec0 * kDegreesToRadians);
    PrecessEquatorial(ra, dec, 2462088.69, 2000, ra0, dec0, muRA, -0.0895);
    EXPECT_NEAR(ra, 41.547214, 2e-5);
    EXPECT_NEAR(dec, 49.348483, 2e-5);
}
