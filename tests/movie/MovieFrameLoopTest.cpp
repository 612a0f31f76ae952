#include "movie/MovieFrameLoop.h"

#include "MovieTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace movie;

namespace {

// Takes frames as scripted: call i answers NotReady when i is in notReadyCalls and Failed at
// failAtCall; every frame taken is recorded by its camera (its first byte).
class ScriptedSink : public MovieFrameSink {
public:
    AppendResult EncodeOneFrame(const RgbFrame& frame) override {
        const int call = calls++;
        if (call == failAtCall)
            return AppendResult::Failed;
        if (notReadyCalls.count(call))
            return AppendResult::NotReady;
        appended.push_back(frame.pixels[0]);
        return AppendResult::Appended;
    }

    std::set<int> notReadyCalls;
    int failAtCall = -1;
    int calls = 0;
    std::vector<int> appended;
};

// One-pixel frames whose red byte is the camera.
MovieFrame CameraFrame(int camera) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{uint8_t(camera), 0, 0});
    return MovieFrame{{bytes->data(), 1, 1, 3}, bytes};
}

struct LoopRun {
    std::vector<int> appended;
    std::vector<int> rendered;
    std::optional<MovieEnd> end;
    double maxPercent = 0.0;
};

// Drives a movie to its end: the fake renderer delivers each requested frame, and a refused frame
// is followed by the sink's ready announcement. cancelAtRender cancels just before that render
// (counted from 0) is delivered.
LoopRun Drive(const std::vector<int>& cameras, uint32_t frameCount, ScriptedSink& sink,
              int cancelAtRender = -1) {
    FakeMoviePath path(cameras, frameCount);
    LoopRun run;
    MovieFrameLoop loop(
        path, sink, [&](const MovieProgress& p) { run.maxPercent = std::max(run.maxPercent, p.percent); },
        [&](MovieEnd end) { run.end = end; });
    loop.Start();
    int renders = 0;
    for (int guard = 0; !run.end && guard < 1000000; ++guard) {
        if (loop.IsWaitingForSink()) {
            loop.SinkBecameReady();
        } else if (auto camera = path.TakeRequest()) {
            if (renders++ == cancelAtRender)
                loop.Cancel();
            loop.DidRenderFrame(CameraFrame(*camera));
        } else {
            ADD_FAILURE() << "the loop neither waits nor requests a frame";
            break;
        }
    }
    run.appended = sink.appended;
    run.rendered = path.requests;
    return run;
}

}  // namespace

TEST(MovieFrameLoop, NotReadySinkDropsNoFrameAndHeldFramesAreRenderedOnce) {
    // Cameras per frame: holds of 3 and 2 frames between moves.
    const std::vector<int> cameras{1, 2, 2, 2, 3, 4, 4, 5};
    struct Case {
        const char* what;
        std::set<int> notReady;
    };
    const Case cases[] = {
        {"always ready", {}},
        {"first frame refused twice", {0, 1}},
        {"refused during a hold", {2, 4}},
        {"every other call refused", {0, 2, 4, 6, 8, 10, 12, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSink sink;
        sink.notReadyCalls = c.notReady;
        const LoopRun run = Drive(cameras, 8, sink);
        ASSERT_TRUE(run.end);
        EXPECT_EQ(*run.end, MovieEnd::Completed);
        EXPECT_EQ(run.appended, cameras);
        EXPECT_EQ(run.rendered, (std::vector<int>{1, 2, 3, 4, 5}));
        EXPECT_EQ(sink.calls, int(cameras.size() + c.notReady.size()));
        EXPECT_LE(run.maxPercent, 100.0);
    }
}

// A hold far longer than any stack could take as recursion.
TEST(MovieFrameLoop, LongHoldIsAppendedWithoutRecursion) {
    std::vector<int> cameras(1000002, 7);
    cameras.front() = 6;
    cameras.back() = 8;
    ScriptedSink sink;
    const LoopRun run = Drive(cameras, uint32_t(cameras.size()), sink);
    ASSERT_TRUE(run.end);
    EXPECT_EQ(*run.end, MovieEnd::Completed);
    EXPECT_EQ(run.appended.size(), cameras.size());
    EXPECT_EQ(run.appended, cameras);
    EXPECT_EQ(run.rendered, (std::vector<int>{6, 7, 8}));
}

TEST(MovieFrameLoop, CancelStillAppendsTheFrameBeingRendered) {
    ScriptedSink sink;
    // Cancelled while the third render is under way; the refused append must not lose it either.
    sink.notReadyCalls = {2};
    const LoopRun run = Drive({1, 2, 3, 4, 5}, 5, sink, 2);
    ASSERT_TRUE(run.end);
    EXPECT_EQ(*run.end, MovieEnd::Cancelled);
    EXPECT_EQ(run.appended, (std::vector<int>{1, 2, 3}));
}

TEST(MovieFrameLoop, SinkFailureEndsTheMovieAtOnce) {
    ScriptedSink sink;
    sink.failAtCall = 3;
    const LoopRun run = Drive({1, 2, 2, 2, 3}, 5, sink);
    ASSERT_TRUE(run.end);
    EXPECT_EQ(*run.end, MovieEnd::Failed);
    EXPECT_EQ(run.appended, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(run.rendered, (std::vector<int>{1, 2}));
}

TEST(MovieFrameLoop, EmptyPathEndsAtStartAndProgressStaysWithinBounds) {
    ScriptedSink sink;
    const LoopRun empty = Drive({}, 0, sink);
    ASSERT_TRUE(empty.end);
    EXPECT_EQ(*empty.end, MovieEnd::Completed);
    EXPECT_EQ(sink.calls, 0);

    // A count rounded down (and one of 0) is passed by the frames requested.
    for (uint32_t count : {0u, 2u}) {
        ScriptedSink s;
        const LoopRun run = Drive({1, 2, 3}, count, s);
        EXPECT_EQ(run.appended, (std::vector<int>{1, 2, 3}));
        EXPECT_DOUBLE_EQ(run.maxPercent, 100.0) << count;
    }
}

// The owner may destroy the loop (and the path) from the end handler.
TEST(MovieFrameLoop, EndHandlerMayDestroyTheLoop) {
    auto path = std::make_unique<FakeMoviePath>(std::vector<int>{1, 1, 1}, 3);
    ScriptedSink sink;
    std::unique_ptr<MovieFrameLoop> loop;
    bool ended = false;
    loop = std::make_unique<MovieFrameLoop>(*path, sink, nullptr, [&](MovieEnd) {
        ended = true;
        loop.reset();
        path.reset();
    });
    loop->Start();
    auto camera = path->TakeRequest();
    ASSERT_TRUE(camera);
    loop->DidRenderFrame(CameraFrame(*camera));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(loop);
    EXPECT_EQ(sink.appended, (std::vector<int>{1, 1, 1}));
}
