#include "base/JulianDay.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

struct KnownDate {
    int year, month, day, hour, minute, second;
    float longitude;
    double julianDay;
};

struct Civil {
    int year, month, day, hour, minute, second;
    bool operator==(const Civil&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Civil& c) {
    return out << c.year << '-' << c.month << '-' << c.day << ' ' << c.hour << ':' << c.minute << ':'
               << c.second;
}

Civil ToCivil(double julianDay, float longitude) {
    Civil c{};
    JulianDayToDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, julianDay, longitude);
    return c;
}

}  // namespace

TEST(JulianDay, KnownDates) {
    const KnownDate dates[] = {
        {2000, 1, 1, 12, 0, 0, 0.0f, 2451545.0},
        {2015, 6, 21, 10, 30, 0, 139.7f, 2457194.5625},  // zone +9 h
        {1582, 10, 15, 0, 0, 0, 0.0f, 2299160.5},        // first Gregorian day
        {1582, 10, 4, 0, 0, 0, 0.0f, 2299149.5},         // counted with the correction on the way in
        {1999, 12, 31, 0, 0, 0, 0.0f, 2451543.5},
        {2024, 2, 29, 18, 0, 0, 0.0f, 2460370.25},
    };
    for (const auto& d : dates) {
        SCOPED_TRACE(testing::Message() << d.year << '-' << d.month << '-' << d.day);
        EXPECT_DOUBLE_EQ(DateTimeToJulianDay(d.year, d.month, d.day, d.hour, d.minute, d.second, d.longitude),
                         d.julianDay);
    }
}

TEST(JulianDay, TimeZoneFromLongitude) {
    struct Zone {
        double longitude;
        double wholeHours;  // mode 1
    };
    const Zone zones[] = {{0.0, 0},  {139.7, 9}, {-74.0, -5}, {7.5, 1},     {-7.5, -1},
                          {7.49, 0}, {-7.49, 0}, {180.0, 12}, {-180.0, -12}};
    const double noon = 2451545.0;  // 2000-01-01 12:00 at Greenwich
    for (const auto& z : zones) {
        SCOPED_TRACE(z.longitude);
        EXPECT_DOUBLE_EQ(CalendarToJulianDay(1, 2000, 1, 1, 12, z.longitude), noon - z.wholeHours / 24.0);
        EXPECT_NEAR(CalendarToJulianDay(0, 2000, 1, 1, 12, z.longitude), noon - z.longitude / 15.0 / 24.0,
                    1e-9);
    }
}

TEST(JulianDay, ReverseSwitchesCalendarsOneDayLater) {
    EXPECT_EQ(ToCivil(2299149.5, 0.0f), (Civil{1582, 9, 24, 0, 0, 0}));
    EXPECT_EQ(ToCivil(2299160.5, 0.0f), (Civil{1582, 10, 15, 0, 0, 0}));
}

TEST(JulianDay, CalendarGivesFractionOfLocalDayAsHours) {
    double year, month, day, hours;
    JulianDayToCalendar(year, month, day, hours, 1, 2457194.5625, 139.7);
    EXPECT_EQ(year, 2015);
    EXPECT_EQ(month, 6);
    EXPECT_EQ(day, 21);
    EXPECT_NEAR(hours, 10.5, 1e-8);

    JulianDayToCalendar(year, month, day, hours, 0, 2451545.0, 22.5);  // exact zone +1.5 h
    EXPECT_EQ(day, 1);
    EXPECT_NEAR(hours, 13.5, 1e-8);
}

// Every whole second of a day comes back unchanged, including across the end of a year and in
// zones east and west of Greenwich.
TEST(JulianDay, EverySecondOfADayRoundTrips) {
    const Civil days[] = {{2015, 6, 21, 0, 0, 0}, {2023, 12, 31, 0, 0, 0}, {2024, 2, 29, 0, 0, 0}};
    const float longitudes[] = {139.7f, -74.0f, 0.0f};
    for (int k = 0; k < 3; ++k) {
        const Civil& d = days[k];
        for (int s = 0; s < 86400; ++s) {
            const Civil in{d.year, d.month, d.day, s / 3600, s / 60 % 60, s % 60};
            const double jd =
                DateTimeToJulianDay(in.year, in.month, in.day, in.hour, in.minute, in.second, longitudes[k]);
            const Civil out = ToCivil(jd, longitudes[k]);
            if (out != in)
                FAIL() << in << " came back as " << out << " at longitude " << longitudes[k];
        }
    }
}

TEST(JulianDay, TruncatesBelowASecondButSnapsWithinAMillisecond) {
    const double second = 1.0 / 86400.0;
    const double jd = DateTimeToJulianDay(2015, 6, 21, 10, 30, 0, 139.7f);
    EXPECT_EQ(ToCivil(jd - 0.010 * second, 139.7f), (Civil{2015, 6, 21, 10, 29, 59}));
    EXPECT_EQ(ToCivil(jd - 0.5 * second, 139.7f), (Civil{2015, 6, 21, 10, 29, 59}));
    EXPECT_EQ(ToCivil(jd + 0.997 * second, 139.7f), (Civil{2015, 6, 21, 10, 30, 0}));
    EXPECT_EQ(ToCivil(jd - 0.0002 * second, 139.7f), (Civil{2015, 6, 21, 10, 30, 0}));

    // Snapping up at the last millisecond of a year carries into the next day, month and year.
    const double newYear = DateTimeToJulianDay(2024, 1, 1, 0, 0, 0, 0.0f);
    EXPECT_EQ(ToCivil(newYear - 0.0003 * second, 0.0f), (Civil{2024, 1, 1, 0, 0, 0}));
    EXPECT_EQ(ToCivil(newYear - 0.01 * second, 0.0f), (Civil{2023, 12, 31, 23, 59, 59}));
}

TEST(JulianDay, InterpolationMovesWholeDaysAndTimeOfDaySeparately) {
    EXPECT_DOUBLE_EQ(InterpolateJulianDay(2457194.25, 2457196.75, 0.5), 2457195.5);
    EXPECT_DOUBLE_EQ(InterpolateJulianDay(2457194.25, 2457196.75, 0.0), 2457194.25);
    EXPECT_DOUBLE_EQ(InterpolateJulianDay(2457194.25, 2457196.75, 1.0), 2457196.75);
    // Same day: only the time of day moves.
    EXPECT_DOUBLE_EQ(InterpolateJulianDay(2457194.1, 2457194.9, 0.25), 2457194.0 + 0.1 * 0.75 + 0.9 * 0.25);
    // Whole days step: a quarter of the way over four days is one day on, not a fraction.
    EXPECT_DOUBLE_EQ(InterpolateJulianDay(2457190.5, 2457194.5, 0.25), 2457191.5);
}

TEST(JulianDay, DaysBeyondTheIntRangeGiveSaturatedFields) {
    // A plug-in's date is not range-checked: years at the ends of int and days that are no number
    // must come back as defined fields, not as wrapped or undefined conversions.
    EXPECT_EQ(ToCivil(DateTimeToJulianDay(INT_MAX, 12, 31, 0, 0, 0, 0.0f), 0.0f).year, INT_MAX);
    EXPECT_EQ(ToCivil(DateTimeToJulianDay(INT_MIN, 1, 1, 0, 0, 0, 0.0f), 0.0f).year, INT_MIN);
    EXPECT_EQ(ToCivil(1e300, 0.0f).year, INT_MAX);
    EXPECT_EQ(ToCivil(-1e300, 0.0f).year, INT_MIN);
    EXPECT_EQ(ToCivil(NAN, 0.0f), (Civil{0, 0, 0, 0, 0, 0}));
    // Interpolation keeps whole days apart from the time of day out there too.
    EXPECT_DOUBLE_EQ(InterpolateJulianDay(1e12 + 0.25, 1e12 + 2.75, 0.5), 1e12 + 1.5);
}
