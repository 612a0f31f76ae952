/*
 * Tests camera presets: a single view's eased move, key-frame animations built from views along
 * straight lines or spline paths, tours that hold at each view, and the interpolation of
 * CameraAnimationPreset between key frames. View() builds a level camera at a given position and
 * yaw. ExpectTimes compares key-frame times within 1e-5.
 */
#include "qvn/AnimationPreset.h"
#include "qvn/GraphGeometry.h"
#include "qvn/Spline.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace qvn {
namespace {

ViewPreset View(const Vector3& position, float yaw, float fieldOfView = 0.8f,
                const std::wstring& cameraName = L"") {
    ViewPreset v;
    v.camera = boost::make_shared<Camera>();
    v.camera->name = cameraName;
    v.camera->position = position;
    v.camera->orientation = YawPitchToQuaternion(yaw, 0);
    v.camera->fieldOfView = fieldOfView;
    return v;
}

std::vector<double> Times(const CameraAnimationPreset& p) {
    std::vector<double> t;
    for (const CameraKeyFrame& k : p.keyFrames)
        t.push_back(k.time);
    return t;
}

void ExpectTimes(const CameraAnimationPreset& p, const std::vector<double>& expected) {
    const std::vector<double> t = Times(p);
    ASSERT_EQ(t.size(), expected.size());
    for (size_t i = 0; i < t.size(); ++i)
        EXPECT_NEAR(t[i], expected[i], 1e-5) << i;
}

TEST(ViewPreset, NameAndEasedMove) {
    ViewPreset v = View(Vector3(10, 0, 0), 1.0f, 1.0f, L"Camera 1");
    // Until the preset has a name of its own, GetName falls back to the camera's name.
    EXPECT_EQ(v.GetName(), L"Camera 1");
    v.name = L"Entrance";
    EXPECT_EQ(v.GetName(), L"Entrance");

    Camera from;
    from.position = Vector3::Zero();
    from.orientation = YawPitchToQuaternion(0, 0);
    from.fieldOfView = 0.5f;
    // Start returns the duration it was given. Update then takes a fraction of that duration.
    EXPECT_EQ(v.Start(from, 3.0f), 3.0f);
    Camera out;
    EXPECT_TRUE(v.Update(out, 0.5f));
    // At the halfway point, position and field of view are at their midpoints: x = 5 and (0.5 +
    // 1.0) / 2 = 0.75.
    EXPECT_FLOAT_EQ(out.position.x(), 5.0f);
    EXPECT_FLOAT_EQ(out.fieldOfView, 0.75f);
    EXPECT_TRUE(v.Update(out, 0.25f));
    // Easing turns the fraction 0.25 into 1/6 of the way, and that same fraction applies to the
    // yaw.
    EXPECT_FLOAT_EQ(out.position.x(), 10.0f / 6.0f);
    EXPECT_NEAR(QuaternionAngle(out.orientation, YawPitchToQuaternion(1.0f / 6.0f, 0)), 0.0f, 1e-3f);
    EXPECT_TRUE(v.Update(out, 0.9f));
    EXPECT_GT(out.position.x(), 9.0f);
    // A fraction of 1 ends the move and snaps exactly onto the target.
    EXPECT_FALSE(v.Update(out, 1.0f));
    EXPECT_EQ(out.position, Vector3(10, 0, 0));
    EXPECT_EQ(out.fieldOfView, 1.0f);
}

TEST(KeyFrameAnimation, TwoViews) {
    // 10 units at 5 per second, pauses 1 and 2.
    const CameraKeyAnimationPreset walk({View(Vector3::Zero(), 0), View(Vector3(10, 0, 0), 0)}, L"walk", 5, 1,
                                        2);
    EXPECT_EQ(walk.kind, Preset::kKeyFrameAnimation);
    // Times 0, 1, 3, 5: a 1 s pause, then 10 / 5 = 2 s of travel, then a 2 s pause. Frame 2 is the
    // arrival.
    ExpectTimes(walk, {0, 1, 3, 5});
    EXPECT_EQ(walk.keyFrames[2].position, Vector3(10, 0, 0));

    // Turning half round on the spot at an eighth of a turn per second takes four seconds.
    const CameraKeyAnimationPreset turn(
        {View(Vector3::Zero(), -kPi / 2, 0.3f), View(Vector3::Zero(), kPi / 2, 0.9f)}, L"turn", 5, 0, 0);
    // With no distance to cover, the turning rate alone decides the time: pi at pi/4 per second
    // gives 4 s.
    ExpectTimes(turn, {0, 0, 4, 4});
    for (const CameraKeyFrame& k : turn.keyFrames)
        EXPECT_EQ(k.fieldOfView, 0.3f);  // the first view's
}

TEST(KeyFrameAnimation, SplinePathThroughSeveralViews) {
    std::vector<ViewPreset> views;
    for (int i = 0; i < 4; ++i)
        views.push_back(View(Vector3(10.0f * i, 0, 0), 0));
    const CameraKeyAnimationPreset path(views, L"p", 10, 1, 2);
    // Three segments are sampled in 10 steps each. Frame 0 is the start, frame 1 ends the first
    // pause, frames 2 to 31 follow the path, and frame 32 ends the final pause.
    ASSERT_EQ(path.keyFrames.size(), 2u + 10 * 3 + 1);
    // Evenly spaced points on a line: one second per segment at speed 10.
    EXPECT_NEAR(path.keyFrames[11].time, 2.0, 1e-4);
    EXPECT_NEAR(path.keyFrames[31].time, 4.0, 1e-4);
    EXPECT_NEAR(path.keyFrames[32].time, 6.0, 1e-4);
    EXPECT_TRUE(path.keyFrames[31].position.isApprox(Vector3(30, 0, 0)));
    for (size_t i = 1; i < path.keyFrames.size(); ++i)
        EXPECT_GE(path.keyFrames[i].time, path.keyFrames[i - 1].time);

    const CameraKeyAnimationPreset single({View(Vector3(1, 2, 3), 0)}, L"s", 10, 1, 2);
    // A single view gives the start, the end of the first pause and the end of the final pause.
    ExpectTimes(single, {0, 1, 3});

    const CameraKeyAnimationPreset none({}, L"n", 10, 1, 2);
    EXPECT_TRUE(none.keyFrames.empty());
    // A speed that is zero, negative or NaN is rejected.
    EXPECT_THROW(CameraKeyAnimationPreset(views, L"x", 0, 1, 1), std::invalid_argument);
    EXPECT_THROW(CameraKeyAnimationPreset(views, L"x", -1, 1, 1), std::invalid_argument);
    EXPECT_THROW(CameraKeyAnimationPreset(views, L"x", NAN, 1, 1), std::invalid_argument);
}

TEST(KeyFrameAnimation, TurnsTheShortWayRound) {
    const std::vector<ViewPreset> views = {View(Vector3(0, 0, 0), 3.0f), View(Vector3(10, 0, 0), -3.0f),
                                           View(Vector3(20, 0, 0), -2.9f)};
    // The speed is so high that turning decides the times. 2 + 20 + 1 = 23 frames.
    const CameraKeyAnimationPreset path(views, L"p", 100, 0, 0);
    ASSERT_EQ(path.keyFrames.size(), 23u);
    // Halfway through the first segment the camera looks along +z (yaw pi), not along -z.
    EXPECT_GT(QuaternionToDirection(path.keyFrames[2 + 4].orientation).z(), 0.99f);
    // 0.283 radians at pi/4 per second, in ten steps of at least 0.036 s each.
    EXPECT_NEAR(path.keyFrames[11].time, (2 * kPi - 6.0) / (kPi / 4), 1e-3);
    // The next segment continues from 3.283 and turns 0.1 further.
    float yaw, pitch;
    QuaternionToYawPitch(path.keyFrames[21].orientation, yaw, pitch);
    EXPECT_NEAR(yaw, -2.9f, 1e-4f);
    // Frame 16 is halfway through the second segment, between -3.0 and -2.9.
    QuaternionToYawPitch(path.keyFrames[16].orientation, yaw, pitch);
    EXPECT_NEAR(yaw, -2.95f, 1e-3f);
}

TEST(TourAnimation, HoldsAndTravels) {
    const std::vector<ViewPreset> views = {View(Vector3(0, 0, 0), 0), View(Vector3(5, 0, 0), 1),
                                           View(Vector3(9, 0, 0), 2)};
    const TourAnimationPreset tour(views, L"tour", 1, 2, 4, 3);
    EXPECT_EQ(tour.kind, Preset::kTour);
    // Legs of length 5 and 4 both take 4 s. The middle view is held 3 s (frames 2 and 3 are both
    // at x = 5), with 1 s at the start and 2 s at the end.
    ExpectTimes(tour, {0, 1, 5, 8, 12, 14});
    EXPECT_EQ(tour.keyFrames[2].position, Vector3(5, 0, 0));
    EXPECT_EQ(tour.keyFrames[3].position, Vector3(5, 0, 0));
    EXPECT_TRUE(TourAnimationPreset({}, L"empty", 1, 1, 1, 1).keyFrames.empty());
    // A single view gives only two frames.
    EXPECT_EQ(TourAnimationPreset({views[0]}, L"one", 1, 2, 4, 3).keyFrames.size(), 2u);
}

TEST(CameraAnimation, UpdateBlendsAndClamps) {
    CameraAnimationPreset a;
    a.keyFrames = {{0, Vector3(0, 0, 0), YawPitchToQuaternion(0, 0), 0.5f},
                   {2, Vector3(10, 0, 0), YawPitchToQuaternion(1, 0), 1.0f},
                   {4, Vector3(10, 10, 0), YawPitchToQuaternion(1, 0), 1.0f}};
    Camera out;
    // The duration is the last key frame's time; the value passed to Start does not change it.
    EXPECT_FLOAT_EQ(a.Start(out, 123), 4.0f);
    // Fraction 0.25 gives time 1, midway between the first two frames: x = 5 and a field of view
    // of 0.75.
    EXPECT_TRUE(a.Update(out, 0.25f));
    EXPECT_TRUE(out.position.isApprox(Vector3(5, 0, 0)));
    EXPECT_FLOAT_EQ(out.fieldOfView, 0.75f);
    EXPECT_NEAR((LevelQuaternion(out.orientation) * Vector3::UnitX()).y(), 0.0f, 1e-6f);

    struct Case {
        float fraction;
        bool running;
        Vector3 position;
    };
    // Fractions at or below 0, and NaN, clamp to the first frame and keep running. Fractions of 1
    // or more stop on the last frame. 0.75 gives time 3, halfway from (10, 0, 0) to (10, 10, 0).
    const Case cases[] = {
        {0.0f, true, {0, 0, 0}},    {-0.5f, true, {0, 0, 0}},   {NAN, true, {0, 0, 0}},
        {1.0f, false, {10, 10, 0}}, {7.0f, false, {10, 10, 0}}, {0.75f, true, {10, 5, 0}},
    };
    for (const Case& c : cases) {
        Camera camera;
        EXPECT_EQ(a.Update(camera, c.fraction), c.running) << c.fraction;
        EXPECT_TRUE(camera.position.isApprox(c.position))
            << c.fraction << ": " << camera.position.transpose();
    }

    // A zero-length animation ends at once on its last key frame.
    CameraAnimationPreset still;
    still.keyFrames = {{0, Vector3(1, 2, 3), Quaternion::Identity(), 0.5f}};
    EXPECT_FALSE(still.Update(out, 0.5f));
    EXPECT_EQ(out.position, Vector3(1, 2, 3));
    Camera untouched;
    untouched.position = Vector3(7, 7, 7);
    // With no key frames, Update returns false and leaves the camera as it was.
    EXPECT_FALSE(CameraAnimationPreset().Update(untouched, 0.5f));
    EXPECT_EQ(untouched.position, Vector3(7, 7, 7));
}

}  // namespace
}  // namespace qvn
