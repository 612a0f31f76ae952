#pragma once

// Positional astronomy on doubles. Angles are degrees (right ascension too, unless hours are
// named); dates are Julian days of universal time.

namespace sky {

constexpr double kDegreesToRadians = 0.017453292519943295;

// (x / p - floor(x / p)) * p; a period of 360 also folds negative results into [0, 360).
double WrapValue(double x, double p);

// Bilinear interpolation inside a cell of 10 units: f runs along the first direction (a to c,
// b to d), e along the second.
double InterpolateGrid10(double a, double b, double c, double d, double e, double f);

double CenturiesSince1900(double julianDay);
double CenturiesSince1800(double julianDay);

// Mean obliquity of the ecliptic in degrees.
double ObliquityOfEcliptic(double julianDay);

// Local sidereal time in hours, in [0, 24).
double LocalSiderealTime(double julianDay, double longitude);

void EclipticToEquatorial(double& rightAscension, double& declination, double julianDay,
                          double eclipticLongitude, double eclipticLatitude);
void EquatorialToEcliptic(double& eclipticLongitude, double& eclipticLatitude, double julianDay,
                          double rightAscension, double declination);

// Azimuth measured from south, positive toward west, in (-180, 180]; altitude above the horizon.
void EquatorialToHorizontal(double& azimuth, double& altitude, double julianDay, double rightAscension,
                            double declination, double latitude, double longitude);

// Precesses coordinates of the given epoch year to the date, applying proper motions given in
// arcseconds per year (the one in right ascension along the great circle).
void PrecessEquatorial(double& rightAscension, double& declination, double julianDay, double epochYear,
                       double rightAscension0, double declination0, double properMotionRA,
                       double properMotionDec);

// Packed sexagesimal values d.mmss: 12.3045 is 12 degrees 30 minutes 45 seconds.
void SplitSexagesimal(double& degrees, double& minutes, double& seconds, double x);
double SexagesimalToDegrees(double x);
double SexagesimalHoursToDegrees(double x);
double SexagesimalToDegreesWithCarry(double x);
double DegreesToSexagesimal(double x);
double DegreesToSexagesimalHours(double x);

// Rounding with halves away from zero.
double RoundTo2Decimals(double x);
double RoundTo3Decimals(double x);

}  // namespace sky
