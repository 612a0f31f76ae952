#pragma once

// Local calendar time of a Julian day at a longitude, with the whole-hour time zone of that
// longitude, as the footer and the time-of-day drag show and send it.

#include "service/WireRecords.h"

struct CalendarTime {
    int year = 0, month = 0, day = 0;
    double hours = 0;  // fraction of the local day times 24
};

CalendarTime CalendarTimeFromJulianDay(double julianDay, double longitude);

// Whole hours, minutes of the fraction of the hour, seconds of the fraction of the minute.
wire::DateTime DateTimeFromCalendarTime(const CalendarTime& time);
