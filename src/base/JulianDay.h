#pragma once

// Calendar dates and Julian days. A Julian day counts days since the Julian epoch with the day
// starting at noon (x.5 is midnight). Dates are stored as Julian days of universal time: local
// calendar time minus a time zone derived from the longitude (mode 1: whole hours, 15 degrees
// each, halves rounded away from zero; any other mode: the exact longitude / 15).

#include <cstdint>
#include <type_traits>

// Date and time record sent to the plug-in: six int32, 24 bytes.
struct DateTime {
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
static_assert(sizeof(DateTime) == 24 && std::is_standard_layout_v<DateTime> &&
              std::is_trivially_copyable_v<DateTime>);

double CalendarToJulianDay(int mode, double year, double month, double day, double hours, double longitude);

// hours is the fraction of the local day times 24.
void JulianDayToCalendar(double& year, double& month, double& day, double& hours, int mode, double julianDay,
                         double longitude);

// JulianDayToCalendar with the whole-hour zone (mode 1) for showing or sending a time: a time within
// 1 ms below a whole second, which is how a Julian day holds most whole seconds, is taken half a
// second later (carrying into the next day, month or year), so that truncating hours, minutes or
// seconds lands on the second that was meant.
void JulianDayToCalendarSnapped(double& year, double& month, double& day, double& hours, double julianDay,
                                double longitude);

double DateTimeToJulianDay(int year, int month, int day, int hour, int minute, int second, float longitude);

// Truncates to the second, except that a time within 1 ms below a whole second counts as that
// second, so that every whole second survives the round trip through a Julian day.
void JulianDayToDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                         double julianDay, float longitude);

// Whole days move in whole steps; the time of day is interpolated on its own.
double InterpolateJulianDay(double a, double b, double t);
