#pragma once

// The sun's apparent place from the low-precision solar theory (mean elements of the Earth's
// orbit, equation of centre, aberration and nutation in longitude): about 0.01 degrees from 1900
// to 2100.

namespace sky {

struct SunPosition {
    double eclipticLongitude;  // apparent, degrees in [0, 360)
    double rightAscension;     // degrees in [0, 360)
    double declination;        // degrees
    double hourAngle;          // degrees in (-180, 180], positive west of the meridian
    double azimuth;            // degrees in [0, 360), from north toward east
    double elevation;          // geometric, degrees above the horizon
    double apparentElevation;  // with the mean atmospheric refraction added
};

// Apparent ecliptic longitude of the sun in degrees, [0, 360).
double SolarLongitude(double julianDay);

// Mean atmospheric refraction in degrees for a geometric elevation in degrees (piecewise fit for
// standard pressure and temperature; none above 85 degrees).
double AtmosphericRefraction(double elevation);

// Julian day of universal time from a local calendar date and time in a zone given in hours
// east of Greenwich (any fraction).
double LocalTimeToJulianDay(int year, int month, int day, int hour, int minute, double second,
                            double timeZone);

// Position of the sun for an observer at latitude (north positive) and longitude (east
// positive), both in degrees.
SunPosition ComputeSunPosition(double julianDay, double latitude, double longitude);

}  // namespace sky
