// The light-map job: its finish report comes exactly once, with failure only after an error, and
// a cancelled run leaves no light map in the renderer.

#include <gtest/gtest.h>

#include "LightMapScenes.h"
#include "bake/LightMapWrapper.h"

#include <atomic>
#include <stdexcept>

using bake::LightMapWrapper;
using namespace lmtest;

namespace {

// Counters shared by the job and the two callbacks through the user-data pointer. They are atomic
// so that calls from more than one thread cannot lose a count.
struct Reports {
    std::atomic<int> progress{0};
    std::atomic<int> finishes{0};
    std::atomic<bool> failed{false};
    // What the progress function does on its first call.
    enum class First {
        Nothing,
        ThrowBadAlloc,
        ThrowOther
    } first = First::Nothing;
};

// Counts every call. Only the first call can throw, because the post-increment returns 0 just
// once, so later progress reports run normally. The step number and text are ignored.
void Progress(void* userData, int, const wchar_t*) {
    auto* r = static_cast<Reports*>(userData);
    if (r->progress++ == 0) {
        if (r->first == Reports::First::ThrowBadAlloc)
            throw std::bad_alloc();
        if (r->first == Reports::First::ThrowOther)
            throw std::runtime_error("injected");
    }
}

// Keeps the flag from the latest finish report and counts the reports, so a second report shows up
// in the count as 2.
void Finish(void* userData, bool failed) {
    auto* r = static_cast<Reports*>(userData);
    r->failed = failed;
    ++r->finishes;
}

}  // namespace

// BuildTwoSquares fits both squares into one atlas at mesh size 0.5. A full run must therefore
// hand exactly one map to the target, and the renderer must then hold it.
TEST(LightMapJob, ARunBringsTheMapsAndFinishesOnce) {
    RaytraceImpl r;
    BuildTwoSquares(r);
    Reports reports;
    RecordingTarget target(r);
    LightMapWrapper job(&reports, &target, 0.5f);
    job.setWorkerCount(2);
    job.progressFunction = Progress;
    job.finishFunction = Finish;
    job.Run();
    EXPECT_EQ(reports.finishes.load(), 1);
    EXPECT_FALSE(reports.failed.load());
    EXPECT_GT(reports.progress.load(), 0);
    ASSERT_TRUE(target.adopted);
    EXPECT_EQ(target.adopted->maps.size(), 1u);
    EXPECT_TRUE(r.HasLightMaps());
}

// A cancel set before Run still produces one finish report, and that report is not a failure.
// Nothing with a light map reaches the renderer.
TEST(LightMapJob, ACancelBeforeTheRunBringsNoMapsAndNoFailure) {
    RaytraceImpl r;
    BuildTwoSquares(r);
    Reports reports;
    RecordingTarget target(r);
    LightMapWrapper job(&reports, &target, 0.5f);
    job.setWorkerCount(2);
    job.progressFunction = Progress;
    job.finishFunction = Finish;
    job.Cancel();
    job.Run();
    EXPECT_EQ(reports.finishes.load(), 1);
    EXPECT_FALSE(reports.failed.load());
    ExpectNoLightMaps(target, r);
}

TEST(LightMapJob, AnErrorInsideFinishesOnceWithFailure) {
    // Runs once per kind of injected exception. Only std::bad_alloc must set failedForMemory,
    // while a runtime_error must still fail the job without it.
    for (Reports::First first : {Reports::First::ThrowBadAlloc, Reports::First::ThrowOther}) {
        RaytraceImpl r;
        BuildTwoSquares(r);
        Reports reports;
        reports.first = first;
        RecordingTarget target(r);
        LightMapWrapper job(&reports, &target, 0.5f);
        job.setWorkerCount(2);
        job.progressFunction = Progress;
        job.finishFunction = Finish;
        job.Run();
        EXPECT_EQ(reports.finishes.load(), 1);
        EXPECT_TRUE(reports.failed.load());
        EXPECT_EQ(job.failedForMemory(), first == Reports::First::ThrowBadAlloc);
        ExpectNoLightMaps(target, r);
    }
}

// Null user data, with neither callback set, must not stop the run: the maps still arrive.
TEST(LightMapJob, ARunWithoutCallbacksCompletesSilently) {
    RaytraceImpl r;
    BuildTwoSquares(r);
    RecordingTarget target(r);
    LightMapWrapper job(nullptr, &target, 0.5f);
    job.setWorkerCount(2);
    job.Run();
    ASSERT_TRUE(target.adopted);
    EXPECT_EQ(target.adopted->maps.size(), 1u);
    EXPECT_TRUE(r.HasLightMaps());
}

// Both jobs use the renderer itself as their target, and Run is never called. The static
// ProgressCallback reports to the newest job's function and user data, so `first` stays at 0.
TEST(LightMapJob, TheNewestJobTakesTheReportsAndClearsTheCancel) {
    RaytraceImpl r;
    Reports first, second;
    LightMapWrapper a(&first, &r, 1.0f);
    a.progressFunction = Progress;
    a.Cancel();
    LightMapWrapper b(&second, &r, 1.0f);
    b.progressFunction = Progress;
    // Returns false here even though `a` was cancelled, so constructing `b` cleared the cancel.
    // After `b.Cancel()` the same call returns true.
    EXPECT_FALSE(LightMapWrapper::ProgressCallback(5, L"x", false));
    EXPECT_EQ(first.progress.load(), 0);
    EXPECT_EQ(second.progress.load(), 1);
    b.Cancel();
    EXPECT_TRUE(LightMapWrapper::ProgressCallback(6, L"x", false));
}
