#include "app/CalendarTime.h"

#include "base/JulianDay.h"

CalendarTime CalendarTimeFromJulianDay(double julianDay, double longitude) {
    double year = 0, month = 0, day = 0, hours = 0;
    JulianDayToCalendar(year, month, day, hours, 1, julianDay, longitude);
    return {int(year), int(month), int(day), hours};
}

wire::DateTime DateTimeFromCalendarTime(const CalendarTime& t) {
    wire::DateTime d;
    d.year = t.year;
    d.month = t.month;
    d.day = t.day;
    d.hour = int(t.hours);
    d.minute = int((t.hours - int(t.hours)) * 60.0);
    d.second = int((t.hours * 60.0 - int(t.hours * 60.0)) * 60.0);
    return d;
}
