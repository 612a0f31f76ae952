/*
 * Checks the texts a model window shows and the options file it exports, calling the text, time
 * and export functions directly with no window. The time tests turn a date into a Julian day at a
 * longitude and back again. The footer and the date-time record must then show the same date and
 * minute that went in. The options-file tests check the nine lines and where the file lands beside
 * the scene.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

#include "app/CalendarTime.h"
#include "app/OptionsFileExport.h"
#include "app/WindowTexts.h"
#include "base/JulianDay.h"

TEST(WindowTexts, FooterDateTimeAndEyeHeight) {
    EXPECT_EQ(DateTimeText({2014, 3, 7, 9.5}), QStringLiteral("09:30 3/7"));
    // Hours are cut, not rounded: 23.999 h is 23:59:56.4, which stays 23:59 of the 24th rather
    // than becoming the next day.
    EXPECT_EQ(DateTimeText({2014, 12, 24, 23.999}), QStringLiteral("23:59 12/24"));
    EXPECT_EQ(EyeHeightTitle(70.0f), QStringLiteral("Cam Height: 70.0\""));
    // One decimal, rounded: 65.26 shows as 65.3, followed by an inch mark.
    EXPECT_EQ(EyeHeightTitle(65.26f), QStringLiteral("Cam Height: 65.3\""));
}

TEST(WindowTexts, LocalTimeFromJulianDayAtALongitude) {
    // 15 degrees east is one hour ahead of universal time.
    const double jd = CalendarToJulianDay(1, 2020, 6, 15, 14.76, 15.0);
    // Converting back at the same longitude must undo the zone shift and give the local date that
    // went in.
    const CalendarTime t = CalendarTimeFromJulianDay(jd, 15.0);
    EXPECT_EQ(t.year, 2020);
    EXPECT_EQ(t.month, 6);
    EXPECT_EQ(t.day, 15);
    EXPECT_NEAR(t.hours, 14.76, 0.5 / 3600 + 1e-9);  // at most half a second late
    // 14.76 h is 14 h 45.6 min; the footer drops the fraction and shows 14:45.
    EXPECT_EQ(DateTimeText(t), QStringLiteral("14:45 6/15"));
    // 14:45:30 plus 1e-7 h (0.36 ms) must still split as second 30, not 31.
    const DateTime d = DateTimeFromCalendarTime({2020, 6, 15, 14.0 + 45.0 / 60 + 30.0 / 3600 + 1e-7});
    EXPECT_EQ(d.hour, 14);
    EXPECT_EQ(d.minute, 45);
    EXPECT_EQ(d.second, 30);
}

TEST(WindowTexts, EveryWholeMinuteShowsAndTravelsAsSet) {
    // A time set in whole minutes goes into a Julian day and must come back as the same date and
    // minute in the footer and in the record sent to the plug-in, whatever the zone.
    struct Date {
        int year, month, day;
    };
    // A solstice, the first day of a century leap year, a leap day and the last day of a year.
    const Date dates[] = {{2015, 6, 21}, {2000, 1, 1}, {2016, 2, 29}, {1999, 12, 31}};
    // Includes the prime meridian and the date line at -180, where the zone shift is largest.
    const float longitudes[] = {139.7f, 0.0f, -74.0f, 7.5f, -180.0f};
    int wrong = 0;
    for (const Date& date : dates) {
        for (const float longitude : longitudes) {
            // 4 dates x 5 longitudes x 1440 minutes: 28,800 round trips.
            for (int minuteOfDay = 0; minuteOfDay < 24 * 60; ++minuteOfDay) {
                const int hour = minuteOfDay / 60, minute = minuteOfDay % 60;
                const double jd =
                    DateTimeToJulianDay(date.year, date.month, date.day, hour, minute, 0, longitude);
                const CalendarTime t = CalendarTimeFromJulianDay(jd, longitude);
                const DateTime d = DateTimeFromCalendarTime(t);
                const QString shown = DateTimeText(t);
                const QString expected =
                    QString::asprintf("%02d:%02d %d/%d", hour, minute, date.month, date.day);
                const bool same = t.year == date.year && shown == expected && d.year == date.year &&
                                  d.month == date.month && d.day == date.day && d.hour == hour &&
                                  d.minute == minute && d.second == 0;
                // Every wrong case is counted, but only the first five are reported, to keep the
                // output short.
                if (!same && ++wrong <= 5)
                    ADD_FAILURE() << date.year << "-" << date.month << "-" << date.day << " " << hour << ":"
                                  << minute << " at " << longitude << " shows " << shown.toStdString()
                                  << " and sends " << d.hour << ":" << d.minute << ":" << d.second;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(WindowTexts, NoonMidnightAndTheLastSecond) {
    struct Case {
        int year, month, day, hour, minute, second;
        float longitude;
        const char* shown;
    };
    const Case cases[] = {
        {2015, 6, 21, 12, 0, 0, 139.7f, "12:00 6/21"},  // the default time
        {2015, 6, 21, 0, 0, 0, 139.7f, "00:00 6/21"},   // midnight is its own day
        {2016, 1, 1, 0, 0, 0, 0.0f, "00:00 1/1"},       // and its own year
        {2016, 3, 1, 0, 0, 0, -74.0f, "00:00 3/1"},     // after a leap day
        {2015, 6, 21, 23, 59, 59, 139.7f, "23:59 6/21"}, {2015, 6, 21, 10, 30, 0, 139.7f, "10:30 6/21"},
        {2015, 6, 21, 14, 45, 30, 15.0f, "14:45 6/21"},
    };
    for (const Case& c : cases) {
        const double jd =
            DateTimeToJulianDay(c.year, c.month, c.day, c.hour, c.minute, c.second, c.longitude);
        const CalendarTime t = CalendarTimeFromJulianDay(jd, c.longitude);
        EXPECT_EQ(DateTimeText(t).toStdString(), std::string(c.shown));
        const DateTime d = DateTimeFromCalendarTime(t);
        EXPECT_EQ(std::vector<int>({d.year, d.month, d.day, d.hour, d.minute, d.second}),
                  std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second}))
            << c.shown;
    }
    // Hours made by hand: the exact quotient of a whole second, one a hair below, the end of the day.
    struct Split {
        double hours;
        int hour, minute, second;
    };
    // 12 - 1e-9 h (3.6 microseconds short of noon) must come out as 12:00:00, while 12 -
    // 0.002/3600 h (2 ms short) stays 11:59:59. 23.9999999 h must stay on the same day at
    // 23:59:59.
    const Split splits[] = {{9.5, 9, 30, 0},
                            {14.0 + 45.0 / 60 + 30.0 / 3600, 14, 45, 30},
                            {12.0 - 1e-9, 12, 0, 0},
                            {12.0 - 0.002 / 3600, 11, 59, 59},
                            {23.9999999, 23, 59, 59}};
    for (const Split& s : splits) {
        const DateTime d = DateTimeFromCalendarTime({2020, 6, 15, s.hours});
        EXPECT_EQ(std::vector<int>({d.hour, d.minute, d.second}),
                  std::vector<int>({s.hour, s.minute, s.second}))
            << s.hours;
    }
}

TEST(WindowTexts, StatisticsShownOnlyWithARenderTime) {
    // Times print with three decimals: 0.1234 becomes 0.123.
    const StatisticsTexts on = MakeStatisticsTexts(0.1234, 0.5, 1200, 7);
    EXPECT_EQ(on.times, QStringLiteral("Rendering Time = 0.123  Rendering Time(AA) = 0.500"));
    EXPECT_EQ(on.geometry, QStringLiteral("Polygon = 1200, Material = 7"));
    // One non-zero time is enough to show the times line.
    EXPECT_FALSE(MakeStatisticsTexts(0, 0.25, 1, 1).times.isEmpty());
    // With both times zero, neither line is shown, even with geometry counts present.
    const StatisticsTexts off = MakeStatisticsTexts(0, 0, 1200, 7);
    EXPECT_TRUE(off.times.isEmpty());
    EXPECT_TRUE(off.geometry.isEmpty());
}

TEST(OptionsFile, NineLinesInTheExamplesAxes) {
    Camera c;
    c.position = {1, 2, 3};
    c.direction = {1, 0, 0};
    c.fov = 3.14159265f / 2;
    // The position (1, 2, 3) comes out as (-x, z, -y) = (-1, 3, -2), and the look point is mapped
    // the same way. A field of view of pi/2 is written as an angle of 90.
    const std::string text = OptionsFileText(QStringLiteral("house.xml"), c, 10.0f);
    EXPECT_EQ(text, "-i house.xml\n"
                    "-size 800 600\n"
                    "-vp -1 3 -2 \n"
                    "-vi -6 3 -2 \n"
                    "-vu 0 1 0\n"
                    "-angle 90\n"
                    "-gamma 1.7\n"
                    "-hdrilight 1 1 1 ../1.ppm\n"
                    "-renderer pathtracer { spp = 1 depth = 2 }\n");
}

TEST(OptionsFile, WrittenBesideTheSceneOrReported) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Only the file name's extension is replaced; the dot in the folder b.c is left alone.
    EXPECT_EQ(ReplaceExtension(QStringLiteral("/a/b.c/scene.xml"), QStringLiteral("ecs")),
              QStringLiteral("/a/b.c/scene.ecs"));
    // A name with no extension gets one appended.
    EXPECT_EQ(ReplaceExtension(QStringLiteral("/a/scene"), QStringLiteral("bin")),
              QStringLiteral("/a/scene.bin"));
    Camera c;
    QString error;
    // The options file takes the scene's name with the ecs extension, in the same folder; its -i
    // line names the scene without the folder.
    ASSERT_TRUE(WriteOptionsFile(dir.filePath(QStringLiteral("m.xml")), c, 1, &error)) << error.toStdString();
    QFile file(dir.filePath(QStringLiteral("m.ecs")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 10);  // nine lines and the empty rest after the last newline
    EXPECT_EQ(lines[0], "-i m.xml");
    EXPECT_TRUE(lines[9].isEmpty());

    // The folder does not exist, so the write fails, and the error names the options file it could
    // not write.
    EXPECT_FALSE(WriteOptionsFile(dir.filePath(QStringLiteral("missing/m.xml")), c, 1, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("m.ecs")));
}
