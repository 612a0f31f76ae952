#include "app/CalendarTime.h"

#include <algorithm>
#include <cmath>

CalendarTime CalendarTimeFromJulianDay(double julianDay, double longitude) {
    double year = 0, month = 0, day = 0, hours = 0;
    JulianDayToCalendarSnapped(year, month, day, hours, julianDay, longitude);
    return {int(year), int(month), int(day), hours};
}

DateTime DateTimeFromCalendarTime(const CalendarTime& t) {
    DateTime d;
    d.year = t.year;
    d.month = t.month;
    d.day = t.day;
    // Whole seconds of the day, counted in integers so that no second is lost to rounding; a time
    // within 1 ms below a whole second is that second. Hours beyond the day (which a Julian day
    // never gives) stay on its last second, as the date cannot move here.
    const double hours = std::isfinite(t.hours) ? std::clamp(t.hours, 0.0, 24.0) : 0.0;
    const int seconds = std::min(int(std::floor(hours * 3600.0 + 0.001)), 86399);
    d.hour = seconds / 3600;
    d.minute = seconds / 60 % 60;
    d.second = seconds % 60;
    return d;
}
