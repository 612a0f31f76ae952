/*
 * Computes the sun's place from a Julian day. SolarLongitude gives the apparent ecliptic
 * longitude. ComputeSunPosition turns that into right ascension and declination using the
 * nutation-corrected obliquity, then into an hour angle through Greenwich mean sidereal time and
 * the observer's longitude, and finally into elevation and azimuth. All angles are in degrees, and
 * the helpers share time in Julian centuries from J2000.0.
 */
#include "sky/SunPosition.h"

#include "base/JulianDay.h"
#include "sky/Astronomy.h"
#include "sky/DegreeMath.h"

#include <cmath>

namespace sky {

using namespace detail;

namespace {

constexpr double kJ2000 = 2451545.0;

// Julian centuries since J2000.0.
double Centuries(double julianDay) {
    return (julianDay - kJ2000) / 36525.0;
}

// Longitude of the Moon's ascending node: drives the nutation terms.
double AscendingNode(double t) {
    return 125.04 - 1934.136 * t;
}

double MeanObliquity(double t) {
    // Starts from 23 degrees 26 arcminutes 21.448 arcseconds, less a cubic in t, so t = 0 gives
    // about 23.4393 degrees.
    return 23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
}

double GreenwichMeanSiderealDegrees(double julianDay) {
    const double t = Centuries(julianDay);
    // The result is not wrapped here; it grows by about 361 degrees a day and is only folded into
    // [0, 360) after the hour angle is formed.
    return 280.46061837 + 360.98564736629 * (julianDay - kJ2000) + 0.000387933 * t * t -
           t * t * t / 38710000.0;
}

}  // namespace

double SolarLongitude(double julianDay) {
    const double t = Centuries(julianDay);
    const double meanLongitude = 280.46646 + t * (36000.76983 + t * 0.0003032);
    const double meanAnomaly = 357.52911 + t * (35999.05029 - t * 0.0001537);
    const double centre = (1.914602 - t * (0.004817 + t * 0.000014)) * SinDeg(meanAnomaly) +
                          (0.019993 - t * 0.000101) * SinDeg(2.0 * meanAnomaly) +
                          0.000289 * SinDeg(3.0 * meanAnomaly);
    // Aberration (-0.00569) and nutation in longitude.
    const double apparent = meanLongitude + centre - 0.00569 - 0.00478 * SinDeg(AscendingNode(t));
    return WrapValue(apparent, 360.0);
}

double AtmosphericRefraction(double elevation) {
    if (elevation > 85.0)
        return 0.0;
    double arcseconds;
    // At the geometric horizon the middle branch gives 1735 arcseconds, about 0.48 degrees. At 10
    // degrees the upper branch gives about 317 arcseconds.
    if (elevation > 5.0) {
        const double t = TanDeg(elevation);
        arcseconds = 58.1 / t - 0.07 / (t * t * t) + 0.000086 / std::pow(t, 5.0);
    } else if (elevation > -0.575) {
        const double e = elevation;
        arcseconds = 1735.0 + e * (-518.2 + e * (103.4 + e * (-12.79 + e * 0.711)));
    } else {
        // Below -0.575 degrees the tangent is negative, so the refraction stays positive and
        // shrinks as the sun sinks further.
        arcseconds = -20.772 / TanDeg(elevation);
    }
    return arcseconds / 3600.0;
}

double LocalTimeToJulianDay(int year, int month, int day, int hour, int minute, double second,
                            double timeZone) {
    const double hours = hour + minute / 60.0 + second / 3600.0;
    // Subtracting the zone converts local time to universal time: 12:00 in zone +2 becomes 10:00
    // UT.
    return CalendarToJulianDay(0, year, month, day, hours, 0.0) - timeZone / 24.0;
}

SunPosition ComputeSunPosition(double julianDay, double latitude, double longitude) {
    SunPosition p;
    const double t = Centuries(julianDay);
    p.eclipticLongitude = SolarLongitude(julianDay);
    const double obliquity = MeanObliquity(t) + 0.00256 * CosDeg(AscendingNode(t));
    const double sinLongitude = SinDeg(p.eclipticLongitude);
    p.rightAscension =
        WrapValue(Atan2Deg(CosDeg(obliquity) * sinLongitude, CosDeg(p.eclipticLongitude)), 360.0);
    p.declination = AsinDeg(SinDeg(obliquity) * sinLongitude);

    const double h = WrapValue(GreenwichMeanSiderealDegrees(julianDay) + longitude - p.rightAscension, 360.0);
    // h = 270 becomes -90, which means the sun is east of the meridian, before local noon.
    p.hourAngle = h > 180.0 ? h - 360.0 : h;

    const double sinElevation = SinDeg(latitude) * SinDeg(p.declination) +
                                CosDeg(latitude) * CosDeg(p.declination) * CosDeg(p.hourAngle);
    p.elevation = AsinDeg(sinElevation);
    // Azimuth from north toward east; the hour angle grows westward, hence the minus sign.
    const double y = -SinDeg(p.hourAngle) * CosDeg(p.declination);
    const double x = SinDeg(p.declination) * CosDeg(latitude) -
                     CosDeg(p.declination) * SinDeg(latitude) * CosDeg(p.hourAngle);
    // At the meridian y is 0 and x is sin(declination − latitude). When the latitude exceeds the
    // declination, x is negative and the azimuth is 180, due south.
    p.azimuth = WrapValue(Atan2Deg(y, x), 360.0);
    p.apparentElevation = p.elevation + AtmosphericRefraction(p.elevation);
    return p;
}

}  // namespace sky
