#pragma once

// Local calendar time of a Julian day at a longitude, with the whole-hour time zone of that
// longitude, as the footer and the time-of-day drag show and send it.

#include "base/JulianDay.h"

struct CalendarTime {
    int year = 0, month = 0, day = 0;
    double hours = 0;  // fraction of the local day times 24
};

// A time that the Julian day holds a hair below a whole second (most whole minutes, and midnight)
// comes back half a second later, so that the footer's truncated minutes show the minute that was
// set and midnight shows its own day.
CalendarTime CalendarTimeFromJulianDay(double julianDay, double longitude);

// Whole hours, minutes and seconds of the day, truncated; a time within 1 ms below a whole second
// counts as that second.
DateTime DateTimeFromCalendarTime(const CalendarTime& time);
