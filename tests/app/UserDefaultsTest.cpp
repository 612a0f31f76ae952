/*
 * Exercises UserDefaults backed by a settings file in a temporary directory. Registered defaults
 * answer until a value is stored. Changes are signalled only when the effective value changes,
 * stored values survive a new instance over the same file, and removal falls back to the
 * registered value. The movie settings reader is also checked to replace each out-of-range stored
 * value with the registered one.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/UserDefaults.h"
#include "movie/MovieDefaults.h"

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
        // The registered value is already "4x", so storing the same value emits no change; only
        // the next two calls count.
        d.setValue(defaults::kAntialias, QStringLiteral("4x"));  // same answer: no change
        d.setValue(defaults::kAntialias, QStringLiteral("64x"));
        d.setValue(defaults::kShowStatistics, false);
        ASSERT_EQ(changes.size(), 2);
        EXPECT_EQ(changes[0][0].toString(), defaults::kAntialias);
        EXPECT_EQ(changes[1][0].toString(), defaults::kShowStatistics);
        // Flushes to the file before this instance is destroyed, so the next instance reads the
        // stored values.
        d.synchronize();
    }
    // Stored values survive; the stored string form of a boolean reads back as one.
    UserDefaults again(file);
    again.registerDefaults(defaults::WindowDefaults());
    EXPECT_EQ(again.stringValue(defaults::kAntialias), QStringLiteral("64x"));
    EXPECT_FALSE(again.boolValue(defaults::kShowStatistics));
    QSignalSpy changes(&again, &UserDefaults::valueChanged);
    // Removing the stored false brings back the registered true, and that counts as one change.
    again.removeValue(defaults::kShowStatistics);
    EXPECT_TRUE(again.boolValue(defaults::kShowStatistics));
    EXPECT_EQ(changes.size(), 1);
}

TEST(UserDefaults, MovieSettingsReadBackValidated) {
    QTemporaryDir dir;
    UserDefaults d(dir.filePath(QStringLiteral("lumaroam.conf")));
    d.registerDefaults(defaults::MovieDefaults());
    movie::MovieDefaults registered = defaults::ReadMovieDefaults(d);
    EXPECT_EQ(registered.type, "public.mpeg-4");
    EXPECT_EQ(registered.width, 320);
    EXPECT_EQ(registered.height, 240);
    EXPECT_EQ(registered.bitRate, 1500);
    EXPECT_TRUE(registered.shouldUseDefaultBitRate);
    EXPECT_EQ(registered.frameRate, 30);
    EXPECT_EQ(registered.cameraSpeed, 1.0f);
    EXPECT_TRUE(registered.shouldPreview);

    // Values as a hand-edited settings file may hold them: each bad one gives the registered value.
    struct Case {
        const char* key;
        QVariant stored;
        int width, height, frameRate, bitRate;
        float speed;
    };
    const Case cases[] = {
        {"MovieWidth", QStringLiteral("wide"), 320, 240, 30, 1500, 1.0f},
        {"MovieWidth", 321, 320, 240, 30, 1500, 1.0f},
        {"MovieWidth", 8194, 320, 240, 30, 1500, 1.0f},
        {"MovieWidth", 64, 64, 240, 30, 1500, 1.0f},
        {"MovieHeight", 14, 320, 240, 30, 1500, 1.0f},
        {"MovieHeight", 48, 320, 48, 30, 1500, 1.0f},
        {"MovieFrameRate", 0, 320, 240, 30, 1500, 1.0f},
        {"MovieFrameRate", 121, 320, 240, 30, 1500, 1.0f},
        {"MovieFrameRate", 10, 320, 240, 10, 1500, 1.0f},
        {"MovieBitRate", -5, 320, 240, 30, 1500, 1.0f},
        {"MovieBitRate", 2000, 320, 240, 30, 2000, 1.0f},
        {"MovieCameraSpeed", QStringLiteral("nan"), 320, 240, 30, 1500, 1.0f},
        {"MovieCameraSpeed", 1e300, 320, 240, 30, 1500, 1.0f},
        {"MovieCameraSpeed", 0.05, 320, 240, 30, 1500, 1.0f},
        {"MovieCameraSpeed", 2.5, 320, 240, 30, 1500, 2.5f},
    };
    for (const Case& c : cases) {
        // Labels each failure with the key and stored value being tested.
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toString().toStdString());
        d.setValue(QString::fromLatin1(c.key), c.stored);
        const movie::MovieDefaults read = defaults::ReadMovieDefaults(d);
        EXPECT_EQ(read.width, c.width);
        EXPECT_EQ(read.height, c.height);
        EXPECT_EQ(read.frameRate, c.frameRate);
        EXPECT_EQ(read.bitRate, c.bitRate);
        EXPECT_EQ(read.cameraSpeed, c.speed);
        d.removeValue(QString::fromLatin1(c.key));
    }
}
