// Requests, stops and the render loop: which passes each mode runs and delivers, how requests that
// arrive while a frame renders are taken, and that Stop returns only when nothing renders.

#include "../support/AddressSpaceCap.h"
#include "CoreTestScenes.h"
#include "RenderTestSeam.h"

#include "render/EmbreeDevice.h"
#include "sky/GlobalSkyLock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

using namespace coretest;

namespace {

struct Delivery {
    int passKind;
    bool isDone;
    float cameraX;  // which request the frame belongs to
    bool operator==(const Delivery& o) const {
        return passKind == o.passKind && isDone == o.isDone && cameraX == o.cameraX;
    }
};

std::ostream& operator<<(std::ostream& out, const Delivery& d) {
    return out << "(pass " << d.passKind << (d.isDone ? ", done" : ", not done") << ", camera " << d.cameraX
               << ")";
}

// Records the callbacks of one renderer. Hooks run on the thread of the callback.
class Recorder {
public:
    explicit Recorder(RaytraceImpl& renderer) : r(renderer) {
        RendererCallbacks callbacks;
        callbacks.finished = [](void* self, bool isDone) { static_cast<Recorder*>(self)->Finished(isDone); };
        callbacks.progress = [](void* self, float f) { static_cast<Recorder*>(self)->Progress(f); };
        callbacks.idle = [](void* self) { static_cast<Recorder*>(self)->Idle(); };
        callbacks.userData = this;
        r.SetCallbacks(callbacks);
    }

    void WaitForDone(int count) {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done >= count; }));
    }

    std::vector<Delivery> Deliveries() {
        std::lock_guard<std::mutex> lock(m);
        return deliveries;
    }

    std::vector<float> LoopProgress() {
        std::lock_guard<std::mutex> lock(m);
        return loopProgress;
    }

    // For each end of the loop: the deliveries made before it, and whether the renderer was idle.
    std::vector<std::pair<size_t, bool>> Idles() {
        std::lock_guard<std::mutex> lock(m);
        return idles;
    }

    std::function<void(const Delivery&)> onFinished;
    std::function<void()> onWorkerProgress;
    std::function<void(float)> onLoopProgress;

private:
    void Finished(bool isDone) {
        // The image is valid while the callback runs.
        EXPECT_NE(r.GetFrame().image, nullptr);
        const RenderedFrame frame = r.GetFrame();
        const Delivery d{frame.pass, isDone, frame.camera.position.x};
        if (onFinished)
            onFinished(d);
        // Notified under the lock: a waiter that wakes may destroy the recorder.
        std::lock_guard<std::mutex> lock(m);
        deliveries.push_back(d);
        done += isDone;
        cv.notify_all();
    }

    void Idle() {
        const bool idle = r.GetState() == RenderState::Idle;
        std::lock_guard<std::mutex> lock(m);
        idles.emplace_back(deliveries.size(), idle);
    }

    void Progress(float fraction) {
        if (!RenderTestSeam::OnRenderQueue(r)) {  // a worker's pass-4 report
            if (onWorkerProgress)
                onWorkerProgress();
            return;
        }
        if (onLoopProgress)
            onLoopProgress(fraction);
        std::lock_guard<std::mutex> lock(m);
        loopProgress.push_back(fraction);
    }

    RaytraceImpl& r;
    std::mutex m;
    std::condition_variable cv;
    std::vector<Delivery> deliveries;
    std::vector<float> loopProgress;
    std::vector<std::pair<size_t, bool>> idles;
    int done = 0;
};

// A one-shot gate that a callback waits on until the test opens it.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return open; });
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
};

class RenderLoop : public ::testing::Test {
protected:
    void SetUp() override {
        AddQuadMesh(r, 0.0f, AddMaterial(r), 4.0f);
        AddQuadMesh(r, 1.0f, AddMaterial(r), 0.5f);  // an edge for the antialiasing pass
        r.SetImageSize(16, 12, 0);
        r.PrepareRendering();
    }

    void Request(float cameraX, int mode, bool reportProgress = false) {
        r.Render(Camera{{cameraX, 0, 5}, {0, 0, -1}, {0, 1, 0}, 1.0f, {cameraX, 0, 0}}, RenderMode(mode),
                 reportProgress);
    }

    // Waits until the render queue has nothing left to run.
    void Drain() { RenderTestSeam::DrainRenderQueue(r); }

    // Dirties the background, takes the sky lock (without which no rebuild can finish) and
    // requests a frame; returns once the loop has begun the rebuild, which then waits for the
    // caller's GlobalSkyLock unlock.
    void RequestAndHoldTheRebuild(float cameraX, int mode) {
        r.SetJulianDay(r.GetSunSettings().julianDay + 0.25);
        rec.onLoopProgress = [this](float fraction) {
            if (fraction == 0.33f)
                rebuilding.Open();
        };
        sky::GlobalSkyLock::Get().lock();
        Request(cameraX, mode);
        rebuilding.Wait();
    }

    // True when nothing holds the request mutex: the loop, held in the rebuild, left it.
    bool RequestMutexFree() { return RenderTestSeam::RequestMutexFree(r); }

    RaytraceImpl r;
    Recorder rec{r};
    Gate rebuilding;  // opened when the loop begins a background rebuild
};

TEST_F(RenderLoop, EachModeDeliversItsPassSequence) {
    using D = Delivery;
    const std::vector<std::vector<Delivery>> expected = {
        {D{1, true, 0}},
        {D{1, false, 1}, D{3, false, 1}, D{4, true, 1}},
        {D{2, false, 2}, D{3, false, 2}, D{4, true, 2}},
        {D{2, true, 3}},
        {D{3, false, 4}, D{4, true, 4}},
        {D{4, true, 5}},  // captures deliver once
    };
    std::vector<Delivery> all;
    for (int mode = 0; mode < 6; ++mode) {
        Request(float(mode), mode);
        rec.WaitForDone(mode + 1);
        Drain();
        EXPECT_EQ(r.GetState(), RenderState::Idle);
        all.insert(all.end(), expected[size_t(mode)].begin(), expected[size_t(mode)].end());
        EXPECT_EQ(rec.Deliveries(), all) << "mode " << mode;
        // The loop's end is told once, after its last delivery, with the renderer idle.
        ASSERT_EQ(rec.Idles().size(), size_t(mode + 1)) << "mode " << mode;
        EXPECT_EQ(rec.Idles().back(), std::make_pair(all.size(), true)) << "mode " << mode;
    }
    EXPECT_EQ(rec.LoopProgress().size(), 6u * 3u);

    // An unknown mode renders nothing and returns to idle.
    Request(9.0f, 9);
    Drain();
    EXPECT_EQ(r.GetState(), RenderState::Idle);
    EXPECT_EQ(rec.Deliveries().size(), all.size());
}

TEST_F(RenderLoop, ProgressOfTheLoopSkipsItsLastReportWhileLightMapsAreMade) {
    Request(0.0f, 0);
    rec.WaitForDone(1);
    Drain();
    EXPECT_EQ(rec.LoopProgress(), (std::vector<float>{0.33f, 0.66f, 1.0f}));
    r.BeginLightMapBake();  // until EndLightMapBake
    Request(0.0f, 0);
    rec.WaitForDone(2);
    Drain();
    EXPECT_EQ(rec.LoopProgress(), (std::vector<float>{0.33f, 0.66f, 1.0f, 0.33f, 0.66f}));
}

TEST_F(RenderLoop, ABurstOfRequestsRendersOnlyTheLastCamera) {
    Gate gate;
    std::atomic<bool> inCallback{false};
    rec.onFinished = [&](const Delivery& d) {
        if (d.cameraX == 0.0f) {
            inCallback = true;
            gate.Wait();
        }
    };
    Request(0.0f, 0);
    while (!inCallback)
        std::this_thread::yield();
    for (int i = 1; i <= 5; ++i)
        Request(float(i), 0);  // the loop is busy: these only replace the pending request
    EXPECT_EQ(r.GetState(), RenderState::RequestPending);
    gate.Open();
    rec.WaitForDone(2);
    Drain();
    EXPECT_EQ(rec.Deliveries(), (std::vector<Delivery>{{1, true, 0.0f}, {1, true, 5.0f}}));
    EXPECT_EQ(r.GetState(), RenderState::Idle);
}

TEST_F(RenderLoop, ANewRequestCutsTheInterruptiblePassesShort) {
    Gate gate;
    rec.onFinished = [&](const Delivery& d) {
        if (d.cameraX == 1.0f)
            gate.Wait();
    };
    Request(1.0f, 1);
    Request(2.0f, 1);  // usually before the first frame's first delivery; the gate makes sure
    gate.Open();
    rec.WaitForDone(1);
    Drain();
    const std::vector<Delivery> got = rec.Deliveries();
    const std::vector<Delivery> tail = {{1, false, 2.0f}, {3, false, 2.0f}, {4, true, 2.0f}};
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(std::vector<Delivery>(got.end() - 3, got.end()), tail);
    // Of the first request, at most the non-interruptible pass 1 was delivered.
    for (size_t i = 0; i + 3 < got.size(); ++i)
        EXPECT_EQ(got[i], (Delivery{1, false, 1.0f}));
}

TEST_F(RenderLoop, StopDuringAnInterruptiblePassEndsTheFrameUndelivered) {
    std::atomic<bool> delivered{false};
    rec.onFinished = [&](const Delivery&) {
        // Hold the loop until Stop has been asked for, then let pass 3 start.
        delivered = true;
        while (r.GetState() != RenderState::StopRequested)
            std::this_thread::yield();
    };
    Request(1.0f, 1);
    while (!delivered)
        std::this_thread::yield();
    r.Stop();
    EXPECT_EQ(r.GetState(), RenderState::Idle);
    EXPECT_EQ(rec.Deliveries(), (std::vector<Delivery>{{1, false, 1.0f}}));
}

TEST_F(RenderLoop, StopDuringACaptureWaitsForItsImage) {
    std::atomic<bool> inPass4{false};
    rec.onWorkerProgress = [&] {
        inPass4 = true;
        while (r.GetState() != RenderState::StopRequested)
            std::this_thread::yield();
    };
    Request(5.0f, 5, true);
    while (!inPass4)
        std::this_thread::yield();
    r.Stop();  // returns only after the capture has been delivered
    EXPECT_EQ(rec.Deliveries(), (std::vector<Delivery>{{4, true, 5.0f}}));
    EXPECT_EQ(r.GetState(), RenderState::Idle);
}

TEST(RenderRequests, StopIsHarmlessOnAnIdleRenderer) {
    RaytraceImpl r;
    EXPECT_EQ(r.GetState(), RenderState::NeverRendered);
    r.Stop();
    EXPECT_EQ(r.GetState(), RenderState::Idle);
    r.Stop();
    EXPECT_EQ(r.GetState(), RenderState::Idle);
}

TEST(RenderRequests, RequestsBeforePreparingOnlyStoreTheCamera) {
    RaytraceImpl r;
    Recorder rec(r);
    AddQuadMesh(r, 0.0f, AddMaterial(r));
    r.SetImageSize(8, 8, 0);
    r.Render(Camera{{1, 2, 3}, {0, 0, -2}, {0, 3, 0}, 0.5f, {1, 2, 0}}, RenderMode::Preview, false);
    RenderTestSeam::DrainRenderQueue(r);
    EXPECT_EQ(r.GetState(), RenderState::NeverRendered);
    EXPECT_TRUE(rec.Deliveries().empty());
    const Camera stored = r.GetRequestedCamera();
    EXPECT_EQ(stored.position, (Vec3{1, 2, 3}));
    EXPECT_EQ(stored.direction, (Vec3{0, 0, -1}));
    EXPECT_EQ(stored.up, (Vec3{0, 1, 0}));

    r.PrepareRendering();
    r.Rerender(RenderMode::Preview, false);
    rec.WaitForDone(1);
    EXPECT_EQ(rec.Deliveries()[0].cameraX, 1.0f);
}

TEST(RenderRequests, UnusableCameraVectorsAreIgnored) {
    RaytraceImpl r;
    const float nan = std::nanf("");
    r.Render(Camera{{1, 1, 1}, {0, 2, 0}, {0, 0, 5}, 1.0f, {0, 0, 0}}, RenderMode::Preview, false);
    r.Render(Camera{{nan, 0, 0}, {0, 0, 0}, {INFINITY, 0, 0}, nan, {nan, 0, 0}}, RenderMode::Preview, false);
    Camera c = r.GetRequestedCamera();
    EXPECT_EQ(c.position, (Vec3{1, 1, 1}));
    EXPECT_EQ(c.direction, (Vec3{0, 1, 0}));
    EXPECT_EQ(c.up, (Vec3{0, 0, 1}));
    EXPECT_EQ(c.fov, 1.0f);

    // Looking straight down with the up vector along the view keeps a usable image plane.
    r.Render(Camera{{0, 0, 0}, {0, 0, -1}, {0, 0, 1}, 1.0f, {0, 0, 0}}, RenderMode::Preview, false);
    c = r.GetRequestedCamera();
    EXPECT_EQ(c.direction, (Vec3{0, 0, -1}));
    EXPECT_NEAR(Dot(c.up, c.direction), 0.0f, 1e-6f);
    EXPECT_NEAR(Length(c.up), 1.0f, 1e-6f);
}

TEST(RenderRequests, ImageSizesAndAntialiasFactors) {
    RaytraceImpl r;
    struct Case {
        int index, factor;
    };
    for (const Case c :
         {Case{0, 2}, Case{1, 4}, Case{2, 8}, Case{-1, 8}, Case{3, 2}, Case{2, 8}, Case{-2, 2}}) {
        r.SetImageSize(5, 3, c.index);
        const FrameContext& antialias = RenderTestSeam::Frame(r, true);
        EXPECT_EQ(antialias.width / RenderTestSeam::Frame(r, false).width, c.factor) << c.index;
        EXPECT_EQ(antialias.width, 5 * c.factor);
        EXPECT_EQ(antialias.height, 3 * c.factor);
        EXPECT_NE(antialias.pixels, nullptr);
    }
    for (const auto& [width, rowBytes] : {std::pair{1, 4}, std::pair{4, 12}, std::pair{5, 16}}) {
        r.SetImageSize(width, 2, 0);
        EXPECT_EQ(r.GetFrame().rowBytes, rowBytes);
        EXPECT_GE(RenderTestSeam::Frame(r, false).rowBytes, 12 * width);
        EXPECT_EQ(RenderTestSeam::EdgeMask(r).size(), size_t(width) * 2);
    }
    int w = 0, h = 0;
    r.GetImageSize(&w, &h);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 2);
}

}  // namespace

TEST_F(RenderLoop, RequestsDuringABackgroundRebuildDoNotWaitForIt) {
    RequestAndHoldTheRebuild(1.0f, 0);
    // Were the mutex held across the rebuild, the request below would never return.
    const bool free = RequestMutexFree();
    EXPECT_TRUE(free);
    if (free) {
        Request(2.0f, 0);
        EXPECT_EQ(r.GetState(), RenderState::RequestPending);
        EXPECT_TRUE(rec.Deliveries().empty());
    }
    sky::GlobalSkyLock::Get().unlock();
    rec.WaitForDone(1);
    Drain();
    // The loop takes the camera after the rebuild: the newer request is the one rendered.
    EXPECT_EQ(rec.Deliveries(), (std::vector<Delivery>{{1, true, free ? 2.0f : 1.0f}}));
    EXPECT_EQ(r.GetState(), RenderState::Idle);
}

TEST_F(RenderLoop, StopDuringABackgroundRebuildRendersNothing) {
    RequestAndHoldTheRebuild(1.0f, 0);
    const bool free = RequestMutexFree();
    EXPECT_TRUE(free);
    std::thread stopper;
    if (free) {
        stopper = std::thread([&] { r.Stop(); });
        while (r.GetState() != RenderState::StopRequested)
            std::this_thread::yield();
    }
    sky::GlobalSkyLock::Get().unlock();
    if (stopper.joinable())
        stopper.join();  // Stop returned: the loop has ended
    Drain();
    EXPECT_TRUE(rec.Deliveries().empty());
    EXPECT_EQ(r.GetState(), RenderState::Idle);
}

// Out of address space, neither the embree device nor a renderer object aborts the process: each
// throws, and the caller refuses what it was making. Run in a fresh child process, so that the
// device is made there for the first time.
TEST(RendererResources, ARendererOutOfMemoryOrThreadsThrowsInsteadOfAborting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto starve = [](auto&& make) {
        const AddressSpaceCap cap(1024);
        try {
            make();
        } catch (const std::bad_alloc&) {
            std::_Exit(0);
        } catch (const std::system_error&) {
            std::_Exit(0);
        }
        std::_Exit(1);
    };
    EXPECT_EXIT(starve([] { EmbreeDevice(); }), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(starve([] { RaytraceImpl renderer; }), testing::ExitedWithCode(0), "");
}
