// A renderer seam that records every request, and a clock the test moves by hand.
#pragma once

#include "presets/AnimationRenderer.h"
#include "presets/MonotonicClock.h"

#include <vector>

namespace presets::testing {

struct Request {
    Camera camera;
    RenderMode mode;
    bool reportProgress;
};

class FakeAnimationRenderer : public AnimationRenderer {
public:
    Camera RequestedCamera() const override { return camera; }
    Quat CameraOrientation() const override { return orientation; }
    void Render(const Camera& c, RenderMode mode, bool reportProgress) override {
        requests.push_back({c, mode, reportProgress});
    }
    void SetJulianDay(double jd) override { julianDays.push_back(jd); }
    void SetImageSize(int w, int h, int aa) override {
        width = w;
        height = h;
        antialiasIndex = aa;
    }
    void MarkSceneDirty() override { ++dirtyMarks; }

    size_t Calls() const { return requests.size() + julianDays.size() + static_cast<size_t>(dirtyMarks); }

    Camera camera;
    Quat orientation;
    std::vector<Request> requests;
    std::vector<double> julianDays;
    int width = 0, height = 0, antialiasIndex = -2;
    int dirtyMarks = 0;
};

class ManualClock : public MonotonicClock {
public:
    double Seconds() const override { return now; }
    double now = 1000.0;  // an arbitrary origin: only differences count
};

// Counts completion-handler calls through the C-style handler.
struct CompletionCounter {
    int calls = 0;
    static void Handler(void* self) { ++static_cast<CompletionCounter*>(self)->calls; }
};

}  // namespace presets::testing
