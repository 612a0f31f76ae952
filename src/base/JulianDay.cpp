#include "base/JulianDay.h"

#include <climits>
#include <cmath>

namespace {

// Time zone in hours east of Greenwich for a longitude: whole hours for mode 1 (halves rounded
// away from zero), the exact longitude / 15 otherwise.
double TimeZoneHours(int mode, double longitude) {
    double sign = 1.0;
    if (longitude < 0.0) {
        longitude = -longitude;
        sign = -1.0;
    }
    return mode == 1 ? sign * std::floor(longitude / 15.0 + 0.5) : sign * longitude / 15.0;
}

// A calendar field from a double: a Julian day from outside (a plug-in's date, a stored key
// frame) may lie beyond the int range or be no number at all, and converting those is undefined.
int SaturatedInt(double value) {
    if (std::isnan(value))
        return 0;
    if (value <= double(INT_MIN))
        return INT_MIN;
    if (value >= double(INT_MAX))
        return INT_MAX;
    return int(value);
}

// Hours of the local day split into whole hours, minutes and seconds, each by truncation.
void SplitHours(double h, int& hour, int& minute, int& second) {
    hour = SaturatedInt(h);
    minute = SaturatedInt((h - hour) * 60.0);
    second = SaturatedInt((h * 60.0 - std::trunc(h * 60.0)) * 60.0);
}

}  // namespace

double CalendarToJulianDay(int mode, double year, double month, double day, double hours, double longitude) {
    if (month < 3.0) {
        year -= 1.0;
        month += 12.0;
    }
    double j = std::floor(365.25 * year) + std::floor((month - 2.0) * 30.59) + day + hours / 24.0;
    j += TimeZoneHours(mode, longitude) / -24.0 + 1721086.5;
    if (j > 2299150.0)
        j += std::floor(year / 400.0) - std::floor(year / 100.0) + 2.0;
    return j;
}

void JulianDayToCalendar(double& year, double& month, double& day, double& hours, int mode, double julianDay,
                         double longitude) {
    const double x = TimeZoneHours(mode, longitude) / 24.0 + julianDay + 0.5;
    const double z = std::floor(x);
    const double f = x - z;
    double a = z;
    if (z >= 2299161.0) {
        const double alpha = std::floor((z - 1867216.25) / 36524.25);
        a = z + 1.0 + alpha - std::floor(alpha * 0.25);
    }
    const double b = a + 1524.0;
    const double c = std::floor((b - 122.1) / 365.25);
    const double d = std::floor(365.25 * c);
    const double e = std::floor((b - d) / 30.6001);
    day = std::floor(b - d - std::floor(30.60001 * e) + f);
    hours = f * 24.0;
    month = e < 14.0 ? e - 1.0 : e - 13.0;
    year = month > 2.0 ? c - 4716.0 : c - 4715.0;
}

void JulianDayToCalendarSnapped(double& year, double& month, double& day, double& hours, double julianDay,
                                double longitude) {
    JulianDayToCalendar(year, month, day, hours, 1, julianDay, longitude);
    // A Julian day cannot hold most whole seconds exactly, so a stored 10:30:00 comes back as
    // 10:29:59.99999...; truncating that would lose a second (and at midnight the whole day).
    const double secondsOfDay = hours * 3600.0;
    if (secondsOfDay - std::floor(secondsOfDay) > 1.0 - 0.001)
        JulianDayToCalendar(year, month, day, hours, 1, julianDay + 0.5 / 86400.0, longitude);
}

double DateTimeToJulianDay(int year, int month, int day, int hour, int minute, int second, float longitude) {
    return CalendarToJulianDay(1, year, month, day, hour + minute / 60.0 + second / 3600.0, longitude);
}

void JulianDayToDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                         double julianDay, float longitude) {
    double y, m, d, h;
    JulianDayToCalendarSnapped(y, m, d, h, julianDay, longitude);
    year = SaturatedInt(y);
    month = SaturatedInt(m);
    day = SaturatedInt(d);
    SplitHours(h, hour, minute, second);
}

double InterpolateJulianDay(double a, double b, double t) {
    // Whole days by truncation, in doubles: Julian days need not fit an int.
    const double ia = std::trunc(a);
    const double ib = std::trunc(b);
    const double days = std::trunc(ia * (1.0 - t) + ib * t + 0.5);
    return days + (a - ia) * (1.0 - t) + (b - ib) * t;
}
