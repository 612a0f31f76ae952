// Recording a camera path: one key frame per change of the camera, timed from the start.

#include <gtest/gtest.h>

#include "presets/PathRecorder.h"

namespace {

// Every field but x is fixed, so two cameras from this helper differ only when their x values
// differ.
presets::RecordedCamera At(float x) {
    presets::RecordedCamera c;
    c.position = {x, 0, 70};
    c.fieldOfView = 0.8f;
    c.julianDay = 2460000.25;
    c.latitude = 47;
    c.longitude = 8;
    return c;
}

TEST(PathRecorder, OneKeyFramePerChangeOfTheCamera) {
    presets::PathRecorder recorder;
    // A key frame added before Start is dropped, and it does not start a recording.
    recorder.AddKeyFrame(At(1), 5.0);  // not recording: nothing
    EXPECT_FALSE(recorder.IsRecording());

    recorder.Start(At(0), 100.0);
    ASSERT_TRUE(recorder.IsRecording());
    recorder.AddKeyFrame(At(0), 100.5);  // the same camera
    presets::RecordedCamera turned = At(0);
    // A 0.1 rad turn about z, with the position unchanged, still counts as a change and is kept.
    turned.orientation = Eigen::Quaternionf(Eigen::AngleAxisf(0.1f, Eigen::Vector3f::UnitZ()));
    recorder.AddKeyFrame(turned, 101.0);
    recorder.AddKeyFrame(At(2), 103.25);
    presets::RecordedCamera later = At(2);
    later.julianDay += 1.0 / 24;  // the sky moved on
    recorder.AddKeyFrame(later, 104.0);

    const auto path = recorder.Stop();
    EXPECT_FALSE(recorder.IsRecording());
    ASSERT_TRUE(path);
    EXPECT_EQ(path->kind, presets::PresetKind::CameraAnimation);
    EXPECT_TRUE(path->name.empty());
    EXPECT_FALSE(path->useTime);
    EXPECT_EQ(path->mark, -1);
    // The path takes its date and latitude from the camera given to Start, not from later key
    // frames.
    EXPECT_EQ(path->julianDay, 2460000.25);
    EXPECT_EQ(path->latitude, 47.0);
    ASSERT_EQ(path->keyFrames.size(), 4u);
    // The times are offsets from Start's 100.0: the start camera gives 0, the turn 101.0 gives
    // 1.0, At(2) gives 3.25, and the later date gives 4.0. The duplicate at 100.5 adds no key
    // frame.
    const double times[] = {0.0, 1.0, 3.25, 4.0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(path->keyFrames[i].time, times[i]);
        EXPECT_EQ(path->keyFrames[i].mark, -1);
        EXPECT_EQ(path->keyFrames[i].fieldOfView, 0.8f);
    }
    EXPECT_EQ(path->keyFrames[2].position.x(), 2.0f);
    EXPECT_EQ(path->keyFrames[3].julianDay, 2460000.25 + 1.0 / 24);
    // Once a recording has been stopped, a second Stop returns null.
    EXPECT_EQ(recorder.Stop(), nullptr);
}

TEST(PathRecorder, AStillCameraRecordsOnlyTheFirstKeyFrame) {
    presets::PathRecorder recorder;
    recorder.Start(At(3), 1.0);
    // The first of these calls falls at the start time 1.0 and repeats the start camera, so none
    // of the ten adds a key frame.
    for (int i = 0; i < 10; ++i)
        recorder.AddKeyFrame(At(3), 1.0 + i);
    const auto path = recorder.Stop();
    ASSERT_TRUE(path);
    ASSERT_EQ(path->keyFrames.size(), 1u);
    EXPECT_EQ(path->keyFrames[0].time, 0.0);
}

}  // namespace
