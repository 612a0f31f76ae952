/*
 * Provides positional astronomy helpers: time in centuries from Julian days, obliquity and
 * sidereal time, rotations between the ecliptic, equatorial and horizontal frames, precession with
 * proper motion, and conversion between degrees and packed d.mmss values. The coordinate
 * transforms build on the obliquity and sidereal time. Trigonometry goes through degree-based
 * helpers, and right ascension and ecliptic longitude from atan2 are folded into [0, 360).
 */
#include "sky/Astronomy.h"
#include "sky/DegreeMath.h"

#include "base/JulianDay.h"

#include <cmath>

namespace sky {

using namespace detail;

namespace {

double PositiveDegrees(double x) {
    // One addition of 360 is enough for atan2 results in (-180, 180]: -90 becomes 270.
    return x < 0.0 ? x + 360.0 : x;
}

// Sign-free parts of a packed sexagesimal value.
struct Sexagesimal {
    double d, m, s;
};

Sexagesimal SplitAbsolute(double x) {
    const double a = std::fabs(x);
    const double d = std::floor(a);
    const double m = std::floor((a - d) * 100.0);
    // For 12.3045, d is 12, m is floor(30.45) = 30 and s is 123045 - 120000 - 3000 = 45, up to
    // floating-point rounding.
    return {d, m, a * 10000.0 - 10000.0 * d - 100.0 * m};
}

double WithSign(double magnitude, double x) {
    return x < 0.0 ? -magnitude : magnitude;
}

double DegreesToPacked(double x, double a) {
    const double d = std::floor(a);
    const double m = std::floor((a - d) * 60.0);
    const double s = a * 3600.0 - 3600.0 * d - 60.0 * m;
    // For 12.5125 degrees, m is floor(30.75) = 30 and s is 45045 - 43200 - 1800 = 45, packed as
    // 12.3045.
    return WithSign(d + m / 100.0 + s / 10000.0, x);
}

double RoundToScale(double x, double scale) {
    // Rounds halves away from zero: 1.125 at scale 100 gives 113 / 100 = 1.13, and -1.125 gives
    // -1.13.
    return WithSign(static_cast<double>(static_cast<long long>(std::fabs(x) * scale + 0.5)) / scale, x);
}

}  // namespace

double WrapValue(double x, double p) {
    // For x = -30 and p = 360, x / p is about -0.083 and its floor is -1, so r is 0.917 * 360 =
    // 330.
    double r = (x / p - std::floor(x / p)) * p;
    if (static_cast<int>(p) == 360 && r < 0.0)
        r += 360.0;
    return r;
}

double InterpolateGrid10(double a, double b, double c, double d, double e, double f) {
    // With f = 5 and e = 5, the result is the mean of the four corners.
    const double u = a + (c - a) * f / 10.0;
    const double w = b + (d - b) * f / 10.0;
    return u + (w - u) * e / 10.0;
}

double CenturiesSince1900(double julianDay) {
    return (julianDay - 2415021.0) / 36525.0;
}

double CenturiesSince1800(double julianDay) {
    return (julianDay - 2378496.0) / 36525.0;
}

double ObliquityOfEcliptic(double julianDay) {
    const double t = CenturiesSince1900(julianDay);
    // At t = 1 this is 23.4523 - 0.013 - 0.00000016, about 23.4393.
    return 23.4523 - 0.013 * t - 1.6388e-7 * t * t;
}

double LocalSiderealTime(double julianDay, double longitude) {
    const double d = julianDay - 2415020.0;
    const double g = 3.24e-14 * d * d + (d * 24.0 * 1.0027379092558308 + 18.6461);
    const double t = (longitude / 15.0 + g) / 24.0;
    // Only the fraction of the day count is kept, so whole sidereal days drop out.
    double hours = (t - std::floor(t)) * 24.0;
    if (hours < 0.0)
        hours += 24.0;
    return hours;
}

void EclipticToEquatorial(double& rightAscension, double& declination, double julianDay,
                          double eclipticLongitude, double eclipticLatitude) {
    const double e = ObliquityOfEcliptic(julianDay);
    const double l = eclipticLongitude, b = eclipticLatitude;
    rightAscension = PositiveDegrees(
        Atan2Deg(CosDeg(e) * CosDeg(b) * SinDeg(l) - SinDeg(e) * SinDeg(b), CosDeg(l) * CosDeg(b)));
    declination = AsinDeg(SinDeg(l) * CosDeg(b) * SinDeg(e) + CosDeg(e) * SinDeg(b));
}

void EquatorialToEcliptic(double& eclipticLongitude, double& eclipticLatitude, double julianDay,
                          double rightAscension, double declination) {
    const double e = ObliquityOfEcliptic(julianDay);
    const double a = rightAscension, d = declination;
    eclipticLongitude = PositiveDegrees(
        Atan2Deg(SinDeg(e) * SinDeg(d) + CosDeg(e) * CosDeg(d) * SinDeg(a), CosDeg(a) * CosDeg(d)));
    eclipticLatitude = AsinDeg(SinDeg(d) * CosDeg(e) - SinDeg(e) * CosDeg(d) * SinDeg(a));
}

void EquatorialToHorizontal(double& azimuth, double& altitude, double julianDay, double rightAscension,
                            double declination, double latitude, double longitude) {
    // h is the hour angle in degrees: sidereal hours times 15, minus right ascension.
    const double h = LocalSiderealTime(julianDay, longitude) * 15.0 - rightAscension;
    azimuth = Atan2Deg(SinDeg(h), CosDeg(h) * SinDeg(latitude) - TanDeg(declination) * CosDeg(latitude));
    altitude =
        AsinDeg(SinDeg(declination) * SinDeg(latitude) + CosDeg(declination) * CosDeg(latitude) * CosDeg(h));
}

void PrecessEquatorial(double& rightAscension, double& declination, double julianDay, double epochYear,
                       double rightAscension0, double declination0, double properMotionRA,
                       double properMotionDec) {
    const double j0 = CalendarToJulianDay(0, epochYear, 1, 1, 12.0, 0.0);
    // t runs from the epoch to the date, and tc from a fixed reference day to the epoch, both in
    // centuries. The polynomial terms are in arcseconds and are divided by 3600 to give degrees.
    const double t = (julianDay - j0) / 36525.0;
    const double tc = (j0 - 2451545.0) / 36525.0;
    const double a = 2306.2181 + 1.39656 * tc - 0.000139 * tc * tc;
    const double zeta = (a * t + (0.30188 - 0.000344 * tc) * t * t + 0.017998 * t * t * t) / 3600.0;
    const double z = (a * t + (1.09468 + 0.000066 * tc) * t * t + 0.018203 * t * t * t) / 3600.0;
    const double theta = ((2004.3109 - 0.8533 * tc - 0.000217 * tc * tc) * t -
                          (0.42665 + 0.000217 * tc) * t * t - 0.041833 * t * t * t) /
                         3600.0;

    // Arcseconds per year times 100 t years, divided by 3600, gives degrees. The right-ascension
    // motion is divided by cos(declination0) to turn motion along the great circle into a change
    // of right ascension. At 1 arcsecond per year with t = 0.5, declination moves 50 arcseconds,
    // about 0.0139 degrees.
    const double a1 = rightAscension0 + properMotionRA * t * 100.0 / 3600.0 / CosDeg(declination0);
    const double d1 = declination0 + properMotionDec * t * 100.0 / 3600.0;

    declination = AsinDeg(CosDeg(theta) * SinDeg(d1) + SinDeg(theta) * CosDeg(d1) * CosDeg(a1 + zeta));
    rightAscension = PositiveDegrees(
        Atan2Deg(SinDeg(a1 + zeta) * CosDeg(d1),
                 CosDeg(theta) * CosDeg(d1) * CosDeg(a1 + zeta) - SinDeg(theta) * SinDeg(d1)) +
        z);
}

void SplitSexagesimal(double& degrees, double& minutes, double& seconds, double x) {
    const Sexagesimal p = SplitAbsolute(x);
    degrees = WithSign(p.d, x);
    minutes = p.m;
    seconds = p.s;
}

double SexagesimalToDegrees(double x) {
    const Sexagesimal p = SplitAbsolute(x);
    return WithSign(p.d + p.m / 60.0 + p.s / 3600.0, x);
}

double SexagesimalHoursToDegrees(double x) {
    return SexagesimalToDegrees(x) * 15.0;
}

double SexagesimalToDegreesWithCarry(double x) {
    Sexagesimal p = SplitAbsolute(x);
    // Gives the same sum as SexagesimalToDegrees, except that a part above 99 gives up 100 and
    // adds one to the next larger part.
    if (p.m > 99.0) {
        p.m -= 100.0;
        p.d += 1.0;
    }
    if (p.s > 99.0) {
        p.s -= 100.0;
        p.m += 1.0;
    }
    return WithSign(p.d + p.m / 60.0 + p.s / 3600.0, x);
}

double DegreesToSexagesimal(double x) {
    return DegreesToPacked(x, std::fabs(x));
}

double DegreesToSexagesimalHours(double x) {
    // Works in hours: 187.5 degrees is 12.5 hours, packed as 12.30.
    return DegreesToPacked(x, std::fabs(x) / 15.0);
}

double RoundTo2Decimals(double x) {
    return RoundToScale(x, 100.0);
}

double RoundTo3Decimals(double x) {
    return RoundToScale(x, 1000.0);
}

}  // namespace sky
