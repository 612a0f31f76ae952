#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/CalendarTime.h"
#include "app/OptionsFileExport.h"
#include "app/WindowTexts.h"
#include "base/JulianDay.h"

TEST(WindowTexts, FooterDateTimeAndEyeHeight) {
    EXPECT_EQ(DateTimeText({2014, 3, 7, 9.5}), QStringLiteral("09:30 3/7"));
    EXPECT_EQ(DateTimeText({2014, 12, 24, 23.999}), QStringLiteral("23:59 12/24"));
    EXPECT_EQ(EyeHeightTitle(70.0f), QStringLiteral("Cam Height: 70.0\""));
    EXPECT_EQ(EyeHeightTitle(65.26f), QStringLiteral("Cam Height: 65.3\""));
}

TEST(WindowTexts, LocalTimeFromJulianDayAtALongitude) {
    // 15 degrees east is one hour ahead of universal time.
    const double jd = CalendarToJulianDay(1, 2020, 6, 15, 14.76, 15.0);
    const CalendarTime t = CalendarTimeFromJulianDay(jd, 15.0);
    EXPECT_EQ(t.year, 2020);
    EXPECT_EQ(t.month, 6);
    EXPECT_EQ(t.day, 15);
    EXPECT_NEAR(t.hours, 14.76, 1e-6);
    EXPECT_EQ(DateTimeText(t), QStringLiteral("14:45 6/15"));
    const wire::DateTime d = DateTimeFromCalendarTime({2020, 6, 15, 14.0 + 45.0 / 60 + 30.0 / 3600 + 1e-7});
    EXPECT_EQ(d.hour, 14);
    EXPECT_EQ(d.minute, 45);
    EXPECT_EQ(d.second, 30);
}

TEST(WindowTexts, StatisticsShownOnlyWithARenderTime) {
    const StatisticsTexts on = MakeStatisticsTexts(0.1234, 0.5, 1200, 7);
    EXPECT_EQ(on.times, QStringLiteral("Rendering Time = 0.123  Rendering Time(AA) = 0.500"));
    EXPECT_EQ(on.geometry, QStringLiteral("Polygon = 1200, Material = 7"));
    EXPECT_FALSE(MakeStatisticsTexts(0, 0.25, 1, 1).times.isEmpty());
    const StatisticsTexts off = MakeStatisticsTexts(0, 0, 1200, 7);
    EXPECT_TRUE(off.times.isEmpty());
    EXPECT_TRUE(off.geometry.isEmpty());
}

TEST(OptionsFile, NineLinesInTheExamplesAxes) {
    Camera c;
    c.position = {1, 2, 3};
    c.direction = {1, 0, 0};
    c.fov = 3.14159265f / 2;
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
    EXPECT_EQ(ReplaceExtension(QStringLiteral("/a/b.c/scene.xml"), QStringLiteral("ecs")),
              QStringLiteral("/a/b.c/scene.ecs"));
    EXPECT_EQ(ReplaceExtension(QStringLiteral("/a/scene"), QStringLiteral("bin")),
              QStringLiteral("/a/scene.bin"));
    Camera c;
    QString error;
    ASSERT_TRUE(WriteOptionsFile(dir.filePath(QStringLiteral("m.xml")), c, 1, &error)) << error.toStdString();
    QFile file(dir.filePath(QStringLiteral("m.ecs")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 10);  // nine lines and the empty rest after the last newline
    EXPECT_EQ(lines[0], "-i m.xml");
    EXPECT_TRUE(lines[9].isEmpty());

    EXPECT_FALSE(WriteOptionsFile(dir.filePath(QStringLiteral("missing/m.xml")), c, 1, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("m.ecs")));
}
