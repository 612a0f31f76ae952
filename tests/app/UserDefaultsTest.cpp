#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/UserDefaults.h"

TEST(UserDefaults, RegisteredValuesStoredValuesAndChanges) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("lumaroam.conf"));
    {
        UserDefaults d(file);
        d.registerDefaults(defaults::ApplicationDefaults());
        d.registerDefaults(defaults::WindowDefaults());
        EXPECT_TRUE(d.boolValue(defaults::kClosingLastWindowQuitsApp));
        EXPECT_TRUE(d.boolValue(defaults::kShowStatistics));
        EXPECT_EQ(d.stringValue(defaults::kAntialias), QStringLiteral("4x"));
        EXPECT_EQ(d.stringValue(defaults::kMovieAntialias), QStringLiteral("4x"));
        EXPECT_EQ(d.stringValue(defaults::kImageCaptureFormat), QStringLiteral("public.png"));
        EXPECT_EQ(d.intValue(defaults::kImageCaptureSize), 0);
        EXPECT_EQ(d.intValue(defaults::kImageCaptureWidth), 640);
        EXPECT_EQ(d.intValue(defaults::kImageCaptureHeight), 480);

        QSignalSpy changes(&d, &UserDefaults::valueChanged);
        d.setValue(defaults::kAntialias, QStringLiteral("4x"));  // same answer: no change
        d.setValue(defaults::kAntialias, QStringLiteral("64x"));
        d.setValue(defaults::kShowStatistics, false);
        ASSERT_EQ(changes.size(), 2);
        EXPECT_EQ(changes[0][0].toString(), defaults::kAntialias);
        EXPECT_EQ(changes[1][0].toString(), defaults::kShowStatistics);
        d.synchronize();
    }
    // Stored values survive; the stored string form of a boolean reads back as one.
    UserDefaults again(file);
    again.registerDefaults(defaults::WindowDefaults());
    EXPECT_EQ(again.stringValue(defaults::kAntialias), QStringLiteral("64x"));
    EXPECT_FALSE(again.boolValue(defaults::kShowStatistics));
    QSignalSpy changes(&again, &UserDefaults::valueChanged);
    again.removeValue(defaults::kShowStatistics);
    EXPECT_TRUE(again.boolValue(defaults::kShowStatistics));
    EXPECT_EQ(changes.size(), 1);
}
