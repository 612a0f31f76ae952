// Animations driven frame by frame with a hand-moved clock and a renderer seam that records every
// request.
#include "FakeAnimationRenderer.h"
#include "base/Geometry.h"
#include "presets/CameraAnimationPreset.h"
#include "presets/MovieAnimation.h"
#include "presets/RecordConversions.h"
#include "presets/ViewPreset.h"
#include "presets/ViewPresetMoveToAnimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace presets {
namespace {

using testing::CompletionCounter;
using testing::FakeAnimationRenderer;
using testing::ManualClock;

ViewPreset Target(bool useTime = false) {
    return ViewPreset(L"Hall", {60, 0, 0}, ToEigen(YawPitchToQuaternion(1.0f, 0.2f)), useTime, 0, 0.5f, 0, 70,
                      2451545.75, 0, 0, 0);
}

CameraKeyFrame Key(double time, float x, double julianDay = 2451545.0) {
    CameraKeyFrame k;
    k.time = time;
    k.position = {x, 0, 0};
    k.fieldOfView = 0.8f;
    k.julianDay = julianDay;
    return k;
}

CameraAnimationPreset Path(const std::vector<CameraKeyFrame>& keyFrames, bool useTime = false) {
    CameraAnimationPreset p(L"Path1", useTime, -1, 0, 0, 0, 0);
    p.keyFrames = keyFrames;
    return p;
}

TEST(FlyTo, EasesFromTheCameraToTheViewOnTheClock) {
    FakeAnimationRenderer renderer;
    ManualClock clock;
    CompletionCounter done;
    const ViewPreset view = Target(true);
    std::unique_ptr<PresetAnimation> a = view.CreatePlayAnimation(renderer, clock);
    ASSERT_TRUE(a);
    ASSERT_EQ(1u, renderer.julianDays.size());  // the view's date is set at once
    EXPECT_EQ(2451545.75, renderer.julianDays[0]);
    a->SetCompletionHandler(&CompletionCounter::Handler, &done);
    a->Start();
    ASSERT_EQ(1u, renderer.requests.size());
    EXPECT_EQ(0.0f, renderer.requests[0].camera.position.x);

    // Quadratic ease-in to 1/6 at a quarter of the 2 s (so 1/24 at an eighth), constant speed to 5/6
    // at three quarters, then ease-out.
    const struct {
        double elapsed, blend;
    } steps[] = {{0.25, 1.0 / 24}, {0.5, 1.0 / 6},       {1.0, 0.5},
                 {1.5, 5.0 / 6},   {1.75, 1 - 1.0 / 24}, {2.0, 1.0}};
    const double start = clock.now;
    for (const auto& s : steps) {
        clock.now = start + s.elapsed;
        a->Update();
        const auto& r = renderer.requests.back();
        EXPECT_NEAR(60 * s.blend, r.camera.position.x, 1e-3) << s.elapsed;
        EXPECT_EQ(RenderMode::Preview, r.mode);
        EXPECT_TRUE(r.reportProgress);
        EXPECT_EQ(0.5f, r.camera.fov);
    }
    const Vec3 forward = QuaternionToDirection(YawPitchToQuaternion(1.0f, 0.2f));
    EXPECT_NEAR(forward.y, renderer.requests.back().camera.direction.y, 1e-5);

    const size_t frames = renderer.requests.size();
    clock.now = start + 2.001;
    a->Update();
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(frames, renderer.requests.size());
    a->Finish();
    ASSERT_EQ(frames + 1, renderer.requests.size());
    EXPECT_EQ(RenderMode::Settings, renderer.requests.back().mode);
    EXPECT_EQ(60.0f, renderer.requests.back().camera.position.x);
    a->Update();
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(frames + 1, renderer.requests.size());
}

TEST(FlyTo, EasingIsContinuousInPositionAndSpeed) {
    const auto h = [](double e) {
        return ViewPresetMoveToAnimation::EasedFraction(static_cast<float>(e), 2.0f);
    };
    EXPECT_EQ(0.0f, h(0));
    EXPECT_NEAR(1.0, h(2.0), 1e-6);
    // The middle half moves 2/3 of the way in 1 s; the ease-in ends at the same speed, as does the
    // ease-out begin; at both ends the speed is 0.
    const double d = 1e-3;
    for (const double joint : {0.5, 1.5}) {
        EXPECT_NEAR(h(joint - d), h(joint + d) - 2 * d * 2.0 / 3, 1e-5) << joint;
        EXPECT_NEAR(2.0 / 3, (h(joint) - h(joint - d)) / d, 2e-3) << joint;
        EXPECT_NEAR(2.0 / 3, (h(joint + d) - h(joint)) / d, 2e-3) << joint;
    }
    EXPECT_NEAR(0.0, (h(d) - h(0)) / d, 2e-3);
    EXPECT_NEAR(0.0, (h(2.0) - h(2.0 - d)) / d, 2e-3);
}

TEST(FlyTo, ACameraOnTheViewEndsAtOnce) {
    FakeAnimationRenderer renderer;
    ManualClock clock;
    CompletionCounter done;
    const ViewPreset view = Target();
    renderer.camera.position = ToVec3(view.position);
    renderer.orientation = ToQuat(view.orientation);
    auto a = view.CreatePlayAnimation(renderer, clock);
    a->SetCompletionHandler(&CompletionCounter::Handler, &done);
    a->Start();
    EXPECT_EQ(1, done.calls);
    EXPECT_TRUE(renderer.requests.empty());
    a->Finish();
    ASSERT_EQ(1u, renderer.requests.size());
    EXPECT_EQ(RenderMode::Settings, renderer.requests[0].mode);
}

TEST(CameraPath, PlaysTheKeyFramesOnTheClock) {
    FakeAnimationRenderer renderer;
    ManualClock clock;
    CompletionCounter done;
    const CameraAnimationPreset path =
        Path({Key(0, 0, 2451545.0), Key(1, 10, 2451545.2), Key(3, 30, 2451545.6)}, true);
    auto a = path.CreatePlayAnimation(renderer, clock);
    ASSERT_TRUE(a);
    a->SetCompletionHandler(&CompletionCounter::Handler, &done);
    const double start = clock.now;
    a->Start();
    ASSERT_EQ(1u, renderer.requests.size());
    EXPECT_EQ(RenderMode::Playback, renderer.requests[0].mode);
    EXPECT_EQ(2451545.0, renderer.julianDays.back());

    const struct {
        double elapsed;
        float x;
        double julianDay;
    } steps[] = {{0.5, 5, 2451545.1}, {1.0, 10, 2451545.2}, {2.0, 20, 2451545.4}, {2.9, 29, 2451545.58}};
    for (const auto& s : steps) {
        clock.now = start + s.elapsed;
        a->Update();
        EXPECT_NEAR(s.x, renderer.requests.back().camera.position.x, 1e-4) << s.elapsed;
        EXPECT_NEAR(s.julianDay, renderer.julianDays.back(), 1e-6) << s.elapsed;
        EXPECT_EQ(RenderMode::Playback, renderer.requests.back().mode);
    }
    EXPECT_EQ(0, done.calls);
    const size_t frames = renderer.requests.size();
    clock.now = start + 3.0;  // the last key frame's time: the end
    a->Update();
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(frames, renderer.requests.size());
    a->Finish();
    EXPECT_TRUE(a->IsFinished());
    EXPECT_EQ(RenderMode::Navigation, renderer.requests.back().mode);
    EXPECT_EQ(30.0f, renderer.requests.back().camera.position.x);
    EXPECT_EQ(2451545.6, renderer.julianDays.back());
}

TEST(CameraPath, SlowFramesSkipKeyFramesAndStillEndOnTime) {
    FakeAnimationRenderer renderer;
    ManualClock clock;
    CompletionCounter done;
    std::vector<CameraKeyFrame> keys;
    for (int i = 0; i <= 40; ++i)
        keys.push_back(Key(i * 0.1, static_cast<float>(i)));
    const CameraAnimationPreset path = Path(keys);
    auto a = path.CreatePlayAnimation(renderer, clock);
    a->SetCompletionHandler(&CompletionCounter::Handler, &done);
    const double start = clock.now;
    a->Start();
    for (int frame = 1; done.calls == 0 && frame < 100; ++frame) {
        clock.now = start + frame * 0.7;  // each frame takes seven key-frame spacings
        a->Update();
    }
    EXPECT_EQ(1, done.calls);
    EXPECT_NEAR(start + 4.2, clock.now, 1e-9);  // the first step past 4 s
    EXPECT_EQ(1u + 5u, renderer.requests.size());
}

TEST(CameraPath, CancelAndDetachEndWithoutAnotherRequest) {
    const CameraAnimationPreset path = Path({Key(0, 0), Key(5, 50)});
    {
        FakeAnimationRenderer renderer;
        ManualClock clock;
        CompletionCounter done;
        auto a = path.CreatePlayAnimation(renderer, clock);
        a->SetCompletionHandler(&CompletionCounter::Handler, &done);
        a->Start();
        a->Cancel();
        clock.now += 1;
        a->Update();
        a->Update();
        EXPECT_EQ(1, done.calls);
        EXPECT_EQ(1u, renderer.requests.size());
    }
    {
        // The renderer goes away (a reload, a closing window): the animation ends at once and no call
        // reaches the renderer afterwards, Finish included.
        auto renderer = std::make_unique<FakeAnimationRenderer>();
        ManualClock clock;
        CompletionCounter done;
        auto a = path.CreatePlayAnimation(*renderer, clock);
        a->SetCompletionHandler(&CompletionCounter::Handler, &done);
        a->Start();
        const size_t calls = renderer->Calls();
        a->DetachRenderer();
        EXPECT_EQ(1, done.calls);
        EXPECT_FALSE(a->HasRenderer());
        EXPECT_EQ(calls, renderer->Calls());
        renderer.reset();  // anything still reaching it would now be a use after free
        clock.now += 1;
        a->Update();
        a->Finish();
        EXPECT_EQ(1, done.calls);
    }
}

// Stored key frames need not be ascending or start at 0: playback and movies show the nearest valid
// key frame rather than reading outside the list, and still end.
TEST(KeyFrameIndex, HostileTimesStayInsideTheList) {
    const std::vector<std::vector<double>> timeLists = {
        {5}, {0}, {0, 0, 0, 2}, {0, 5, 3, 8}, {2, 1}, {3, 3}, {1, 2, 3},
    };
    for (const auto& times : timeLists) {
        std::vector<CameraKeyFrame> keys;
        for (size_t i = 0; i < times.size(); ++i)
            keys.push_back(Key(times[i], static_cast<float>(10 * i)));
        const float lo = 0, hi = 10.0f * static_cast<float>(times.size() - 1);
        const double duration = times.back();
        const CameraAnimationPreset path = Path(keys);

        FakeAnimationRenderer renderer;
        ManualClock clock;
        CompletionCounter done;
        auto play = path.CreatePlayAnimation(renderer, clock);
        play->SetCompletionHandler(&CompletionCounter::Handler, &done);
        const double start = clock.now;
        play->Start();
        while (done.calls == 0 && clock.now - start < 20) {
            clock.now += 0.25;
            play->Update();
        }
        EXPECT_EQ(1, done.calls);
        EXPECT_LE(clock.now - start, std::max(duration, 0.0) + 0.25 + 1e-9);

        auto movie = path.CreateMovieAnimation(renderer, 64, 48, 10, 1, 1);
        CompletionCounter movieDone;
        movie->SetCompletionHandler(&CompletionCounter::Handler, &movieDone);
        movie->Start();
        for (int i = 0; movieDone.calls == 0 && i < 1000; ++i)
            movie->Update();
        EXPECT_EQ(1, movieDone.calls);

        for (const auto& r : renderer.requests) {
            EXPECT_TRUE(std::isfinite(r.camera.position.x));
            EXPECT_GE(r.camera.position.x, lo);
            EXPECT_LE(r.camera.position.x, hi);
        }
    }
}

struct MovieRun {
    std::vector<testing::Request> requests;
    int repeats = 0;
    uint32_t frameCount = 0;
    int completions = 0;
};

MovieRun RunMovie(const CameraAnimationPreset& path, int fps, float speed, bool preview = true) {
    FakeAnimationRenderer renderer;
    CompletionCounter done;
    CompletionCounter repeats;
    auto movie = path.CreateMovieAnimation(renderer, 320, 240, fps, 1, speed);
    EXPECT_EQ(320, renderer.width);
    EXPECT_EQ(240, renderer.height);
    EXPECT_EQ(1, renderer.antialiasIndex);
    movie->SetCompletionHandler(&CompletionCounter::Handler, &done);
    movie->SetRepeatFrameHandler(&CompletionCounter::Handler, &repeats);
    movie->SetPreview(preview);
    movie->Start();
    for (int i = 0; done.calls == 0 && i < 100000; ++i)
        movie->Update();  // the owner appends each frame, then asks for the next
    EXPECT_EQ(static_cast<int>(renderer.requests.size()), renderer.dirtyMarks);
    return {renderer.requests, repeats.calls, movie->FrameCount(), done.calls};
}

TEST(Movie, FrameCountAndTimeSteps) {
    const CameraAnimationPreset path = Path({Key(0, 0), Key(10, 100)});
    const struct {
        int fps;
        float step;
        uint32_t frameCount;
        size_t frames;
    } cases[] = {
        // 1/30 in single precision is 0.033333335: 10 / it is just below 300, and frame 300 falls at
        // 10.000001 s, past the end.
        {30, 1.0f / 30.0f, 299, 300},
        // 1/25 is 0.04 (a little below): frame 250 falls at exactly 10 s, the last key frame, the end.
        {25, 1.0f / 25.0f, 250, 250},
    };
    for (const auto& c : cases) {
        const MovieRun run = RunMovie(path, c.fps, 1);
        EXPECT_EQ(1, run.completions);
        EXPECT_EQ(c.frameCount, run.frameCount) << c.fps;
        ASSERT_EQ(c.frames, run.requests.size()) << c.fps;
        EXPECT_EQ(0, run.repeats);
        for (size_t k = 0; k < run.requests.size(); ++k) {
            const double t = static_cast<float>(k) * c.step;
            EXPECT_NEAR(10 * t, run.requests[k].camera.position.x, 1e-3) << k;
            EXPECT_EQ(RenderMode::Preview, run.requests[k].mode);
            EXPECT_FALSE(run.requests[k].reportProgress);
        }
    }
    // Twice the camera speed plays the path in half the frames; without preview, capture mode.
    const MovieRun fast = RunMovie(path, 30, 2, false);
    EXPECT_EQ(149u, fast.frameCount);  // 10 / 0.06666667 is just below 150
    EXPECT_NEAR(150.0, static_cast<double>(fast.requests.size()), 1.0);
    EXPECT_EQ(RenderMode::Capture, fast.requests.back().mode);
}

TEST(Movie, AHoldIsRenderedOnceAndRepeated) {
    // Still for the first 2 s: frame 0 is rendered, frames 1 to 60 (60 x 0.033333335 rounds to
    // 2.0 in single precision) repeat it, frame 61 moves on.
    const CameraAnimationPreset path = Path({Key(0, 0), Key(2, 0), Key(4, 10)});
    const MovieRun run = RunMovie(path, 30, 1);
    EXPECT_EQ(60, run.repeats);
    ASSERT_GE(run.requests.size(), 2u);
    EXPECT_EQ(0.0f, run.requests[0].camera.position.x);
    EXPECT_NEAR(10 * (static_cast<float>(61) * (1.0f / 30.0f) - 2) / 2, run.requests[1].camera.position.x,
                1e-4);
    EXPECT_EQ(120u, run.requests.size() + static_cast<size_t>(run.repeats));
}

TEST(Movie, CancelFinishAndUnusableRates) {
    FakeAnimationRenderer renderer;
    renderer.camera.position = {7, 8, 9};
    renderer.camera.fov = 0.3f;
    const CameraAnimationPreset path = Path({Key(0, 0), Key(10, 100)});
    CompletionCounter done;
    auto movie = path.CreateMovieAnimation(renderer, 320, 240, 30, 0, 1);
    movie->SetCompletionHandler(&CompletionCounter::Handler, &done);
    movie->Start();
    movie->Cancel();
    movie->Update();
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(1u, renderer.requests.size());
    movie->Finish();  // the camera from before the movie, refined
    ASSERT_EQ(2u, renderer.requests.size());
    EXPECT_EQ(7.0f, renderer.requests[1].camera.position.x);
    EXPECT_EQ(0.3f, renderer.requests[1].camera.fov);
    EXPECT_EQ(RenderMode::Settings, renderer.requests[1].mode);
    EXPECT_TRUE(renderer.requests[1].reportProgress);

    // No usable time step (0 frames per second, camera speed 0 or NaN): the first frame only.
    for (const auto& [fps, speed] : {std::pair{0, 1.0f}, std::pair{30, 0.0f}, std::pair{30, std::nanf("")}}) {
        const MovieRun run = RunMovie(path, fps, speed);
        EXPECT_EQ(1u, run.frameCount);
        EXPECT_EQ(1u, run.requests.size());
        EXPECT_EQ(1, run.completions);
    }
}

TEST(Factory, NullWhereThereIsNothingToPlay) {
    FakeAnimationRenderer renderer;
    ManualClock clock;
    ViewPreset noCamera = Target();
    noCamera.noCamera = true;
    EXPECT_FALSE(noCamera.CreatePlayAnimation(renderer, clock));
    EXPECT_FALSE(Target().CreateMovieAnimation(renderer, 320, 240, 30, 0, 1));
    EXPECT_TRUE(Target().CreatePlayAnimation(renderer, clock));

    CameraAnimationPreset empty = Path({});
    EXPECT_FALSE(empty.CreatePlayAnimation(renderer, clock));
    EXPECT_FALSE(empty.CreateMovieAnimation(renderer, 320, 240, 30, 0, 1));
    EXPECT_EQ(0, renderer.width);  // a movie that is not made leaves the image size alone
    // A path whose frames a movie cannot count is refused before anything is set up for it.
    for (const double end : {1e12, 1e300}) {
        const CameraAnimationPreset endless = Path({Key(0, 0), Key(end, 1)});
        EXPECT_FALSE(endless.CreateMovieAnimation(renderer, 320, 240, 30, 0, 1)) << end;
        EXPECT_EQ(0, renderer.width) << end;
    }
    const CameraAnimationPreset one = Path({Key(0, 0)});
    EXPECT_TRUE(one.CreatePlayAnimation(renderer, clock));
    EXPECT_TRUE(one.CreateMovieAnimation(renderer, 320, 240, 30, 0, 1));
}

// A movie has the whole part of duration / step frames after its first; beyond kMaxMovieFrames in
// all it is refused before the renderer is touched.
TEST(Factory, AMovieOfMoreFramesThanTheCapIsRefusedBeforeAnythingIsSetUp) {
    constexpr double kStep = 0.5;  // 2 frames per second at speed 1, exact in a float
    const struct {
        double end;
        bool made;
    } cases[] = {{0.0, true},
                 {(kMaxMovieFrames - 1) * kStep, true},  // exactly the cap
                 {kMaxMovieFrames * kStep, false},       // one frame more
                 {1e9, false},
                 {1e300, false},
                 {INFINITY, false}};
    for (const auto& c : cases) {
        FakeAnimationRenderer renderer;
        const CameraAnimationPreset path = Path({Key(0, 0), Key(c.end, 1)});
        const auto movie = path.CreateMovieAnimation(renderer, 320, 240, 2, 0, 1);
        EXPECT_EQ(c.made, movie != nullptr) << c.end;
        EXPECT_EQ(c.made ? 320 : 0, renderer.width) << c.end;
        if (movie) {
            EXPECT_EQ(uint32_t(c.end / kStep), movie->FrameCount()) << c.end;
        }
    }
}

}  // namespace
}  // namespace presets
