/*
 * Checks the movie timing helpers and the movie defaults. It covers how many frames a path of
 * given length yields against the total shown as progress, how progress text is formed and
 * clamped, which defaults are registered in which order, how dimensions and camera speed are
 * checked, how read values that fail the checks fall back, and which extension each movie type
 * selects.
 */
#include "movie/MovieDefaults.h"
#include "movie/MovieTiming.h"

#include <gtest/gtest.h>

using namespace movie;

namespace {

// Frames a path of `duration` seconds yields: frame k is shown while its time stays below the end.
uint32_t FramesBefore(double duration, float timeStep) {
    // Counts k from 0 while frame k starts before the end; only called with positive steps, since
    // a zero step would never pass the end.
    uint32_t k = 0;
    while (MovieFrameTime(k, timeStep) < duration)
        ++k;
    return k;
}

}  // namespace

TEST(MovieTiming, FrameCountsOfATenSecondPath) {
    struct Case {
        int framesPerSecond;
        float speed;
        uint32_t frameCount;  // the progress display's total
        uint32_t frames;      // frames in the movie
    };
    // 1/30 in single precision is 0.033333335, so 10 s hold 299.99998 steps and the step at frame
    // 300 lands on 10.000001 s. 1/25 is 0.04 - 9e-10: 250.000006 steps, frame 250 at exactly 10 s.
    // Speed 2 at 30 fps: 0.06666667, 149.99998 steps, frame 150 rounds to 10.000001 s.
    const Case cases[] = {
        {30, 1.0f, 299, 300},
        {25, 1.0f, 250, 250},
        {30, 2.0f, 149, 150},
    };
    // The two counts may differ by one: at 30 fps the progress total is 299 while 300 frames start
    // before 10 s, whereas at 25 fps both are 250.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framesPerSecond);
        const float step = MovieTimeStep(c.framesPerSecond, c.speed);
        EXPECT_EQ(MovieFrameCount(10.0, step), c.frameCount);
        EXPECT_EQ(FramesBefore(10.0, step), c.frames);
    }
    EXPECT_FLOAT_EQ(MovieTimeStep(30, 1.0f), 0.033333335f);
    // A zero frame rate or zero speed gives a zero step, and a zero step gives a count of 0 rather
    // than a division by zero.
    EXPECT_EQ(MovieTimeStep(0, 1.0f), 0.0f);
    EXPECT_EQ(MovieTimeStep(30, 0.0f), 0.0f);
    EXPECT_EQ(MovieFrameCount(10.0, 0.0f), 0u);
    // 1e12 s at 1e-6 s per frame would be about 1e18 frames, so the count saturates at UINT32_MAX.
    EXPECT_EQ(MovieFrameCount(1e12, 1e-6f), UINT32_MAX);
}

TEST(MovieTiming, ProgressIsClampedAndNeverDividesByZero) {
    struct Case {
        uint32_t index, count;
        const char* text;
    };
    const Case cases[] = {
        {0, 299, "Encoding 0/299 frames (0.0 %)"}, {150, 300, "Encoding 150/300 frames (50.0 %)"},
        {1, 3, "Encoding 1/3 frames (33.3 %)"},    {300, 299, "Encoding 299/299 frames (100.0 %)"},
        {0, 0, "Encoding 0/0 frames (0.0 %)"},     {1, 0, "Encoding 0/0 frames (100.0 %)"},
    };
    // An index past the count is shown as the count at 100 %; with a count of 0, index 0 reads 0.0
    // % and index 1 reads 100.0 %, so no case divides by zero.
    for (const Case& c : cases)
        EXPECT_EQ(MovieStatusText(ComputeMovieProgress(c.index, c.count)), c.text);
}

TEST(MovieDefaults, RegisteredValuesAndChecks) {
    const auto registered = RegisteredMovieDefaults();
    const std::vector<std::pair<std::string, DefaultValue>> expected{
        {"MovieType", std::string("public.mpeg-4")},
        {"MovieWidth", 320},
        {"MovieHeight", 240},
        {"MovieBitRate", 1500},
        {"MovieShouldUseDefaultBitRate", true},
        {"MovieFrameRate", 30},
        {"MovieCameraSpeed", 1.0},
        {"MovieShouldPreview", true},
    };
    // The comparison is ordered and typed: each default must be registered in this position with
    // this kind of value (string, int, bool or double).
    EXPECT_EQ(registered, expected);

    // Every accepted value here is a multiple of 16 from 16 to 8192; every rejected one is either
    // not positive or not a multiple of 16.
    for (int ok : {16, 320, 8192})
        EXPECT_TRUE(IsValidMovieDimension(ok)) << ok;
    for (int bad : {0, 14, 15, 17, 321, 8193, 8194, -320})
        EXPECT_FALSE(IsValidMovieDimension(bad)) << bad;
    EXPECT_FALSE(IsValidMovieCameraSpeed(0.09));
    EXPECT_TRUE(IsValidMovieCameraSpeed(0.1));
    EXPECT_FALSE(IsValidMovieCameraSpeed(std::numeric_limits<double>::quiet_NaN()));

    // Each invalid field falls back to its registered default (width 321, bit rate -5, frame rate
    // 0, speed 0.05), while valid ones such as height 480 and preview off are kept; the type is
    // kept even though it names none of MovieTypes.
    MovieDefaults read;
    read.type = "something.else";
    read.width = 321;
    read.height = 480;
    read.bitRate = -5;
    read.frameRate = 0;
    read.cameraSpeed = 0.05f;
    read.shouldPreview = false;
    const MovieDefaults checked = ValidatedMovieDefaults(read);
    EXPECT_EQ(checked.type, "something.else");
    EXPECT_EQ(checked.width, 320);
    EXPECT_EQ(checked.height, 480);
    EXPECT_EQ(checked.bitRate, 1500);
    EXPECT_EQ(checked.frameRate, 30);
    EXPECT_EQ(checked.cameraSpeed, 1.0f);
    EXPECT_FALSE(checked.shouldPreview);
}

TEST(MovieDefaults, FileTypeChoosesTheExtensionOnly) {
    EXPECT_STREQ(MovieExtension("com.apple.m4v-video"), "m4v");
    EXPECT_STREQ(MovieExtension("public.mpeg-4"), "mp4");
    EXPECT_STREQ(MovieExtension("com.apple.quicktime-movie"), "mov");
    // An unknown or empty type falls back to the mp4 extension.
    EXPECT_STREQ(MovieExtension(""), "mp4");
    ASSERT_EQ(MovieTypes().size(), 3u);
    EXPECT_STREQ(MovieTypes()[0].title, "iTunes (.m4v, H264)");
    EXPECT_STREQ(MovieTypes()[1].title, "MPEG-4 (.mp4, H.264)");
    EXPECT_STREQ(MovieTypes()[2].title, "Quicktime (.mov, H.264)");
}
