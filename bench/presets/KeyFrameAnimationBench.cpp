// A key-frame animation through 100 view presets, built and played at 60 Hz for its whole length,
// against the same position and orientation splines evaluated directly for the same number of
// frames. Both sides produce a camera per frame and hand it to the same counting renderer seam.
// Prints the work counts, min/median/max of interleaved rounds (thread CPU time) and the median of the
// per-round ratios.
// LR_BENCH_SMOKE=1: 10 views, 3 rounds.
#include "base/Geometry.h"
#include "presets/AnimationRenderer.h"
#include "presets/CameraKeyAnimationPreset.h"
#include "presets/MonotonicClock.h"
#include "presets/RecordConversions.h"
#include "qvn/Spline.h"

#include "Interleaved.h"

#include <malloc.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace presets;

class CountingRenderer final : public AnimationRenderer {
public:
    Camera RequestedCamera() const override { return {}; }
    Quat CameraOrientation() const override { return {}; }
    void Render(const Camera& c, RenderMode, bool) override {
        ++frames;
        checksum += c.position.x + c.direction.y + c.up.z;
    }
    void SetJulianDay(double) override {}
    void SetImageSize(int, int, int) override {}
    void MarkSceneDirty() override {}
    long frames = 0;
    double checksum = 0;
};

class StepClock final : public MonotonicClock {
public:
    double Seconds() const override { return now; }
    double now = 0;
};

// A walk through a building: a winding path, the camera turning as it goes.
std::vector<ViewPreset> Views(int count) {
    std::vector<ViewPreset> views;
    for (int i = 0; i < count; ++i) {
        const float a = 0.35f * static_cast<float>(i);
        const Eigen::Vector3f p(300.0f * i, 400.0f * std::sin(a), 70.0f + 20.0f * std::sin(0.2f * a));
        const Quat q = YawPitchToQuaternion(std::sin(0.7f * a) * 2.5f, 0.2f * std::cos(a));
        views.emplace_back(L"v", p, ToEigen(q), false, 0, 0.9f, 0, 70, 0, 0, 0, 0);
    }
    return views;
}

// Ours: build the animation, then one Update per 1/60 s until it ends. Adds the build time.
long PlayAnimation(const std::vector<ViewPreset>& views, CountingRenderer& renderer, double& buildSeconds) {
    const double start = ThreadCpuSeconds();
    const CameraKeyAnimationPreset preset(views, L"bench", false, -1, 200, 0, 0, 0, 0, 1, 1);
    buildSeconds += ThreadCpuSeconds() - start;
    StepClock clock;
    bool done = false;
    auto animation = preset.CreatePlayAnimation(renderer, clock);
    animation->SetCompletionHandler([](void* d) { *static_cast<bool*>(d) = true; }, &done);
    animation->Start();
    long steps = 1;
    for (long i = 1; !done; ++i, ++steps) {
        clock.now = static_cast<double>(i) / 60.0;
        animation->Update();
    }
    animation->Finish();
    return steps;
}

// Reference: the two splines through the same views, evaluated directly at the same frame count.
void EvaluateSplines(const std::vector<ViewPreset>& views, long frames, CountingRenderer& renderer) {
    qvn::SimpleSpline positions;
    qvn::RotationalSpline orientations;
    for (const ViewPreset& v : views) {
        positions.addPoint(v.position);
        orientations.addPoint(v.orientation);
    }
    for (long i = 0; i < frames; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(frames - 1);
        const Quat q = ToQuat(orientations.interpolate(t));
        Camera c;
        c.position = ToVec3(positions.interpolate(t));
        c.direction = QuaternionToDirection(q);
        c.up = QuaternionToUp(q);
        c.target = c.position + c.direction;
        renderer.Render(c, RenderMode::Playback, true);
    }
}

void Report(const char* name, const std::vector<double>& t) {
    const Spread s = SpreadOf(t);
    std::printf("%-28s min %9.3f ms  median %9.3f ms  max %9.3f ms\n", name, 1e3 * s.min, 1e3 * s.median,
                1e3 * s.max);
}

}  // namespace

int main() {
    // Freed memory stays with the process, as it does in the long-running viewer: otherwise each run
    // hands its key frames back to the system and page-faults them in again, which on this virtual
    // machine costs more than the work being measured. Both sides run under the same setting.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    const bool smoke = std::getenv("LR_BENCH_SMOKE") != nullptr;
    const int viewCount = smoke ? 10 : 100;
    const int rounds = smoke ? 3 : 41;
    const std::vector<ViewPreset> views = Views(viewCount);

    std::vector<double> build;
    build.reserve(size_t(rounds));
    long frames = 0, referenceFrames = 0;
    double checksum = 0;
    // A first run gives the number of frames the reference evaluates (and warms both sides' code).
    CountingRenderer warm;
    double unused = 0;
    frames = PlayAnimation(views, warm, unused);
    const long renders = warm.frames;
    EvaluateSplines(views, renders, warm);

    const InterleavedRounds t = RunInterleaved(
        rounds,
        [&] {
            CountingRenderer a;
            double buildSeconds = 0;
            frames = PlayAnimation(views, a, buildSeconds);
            build.push_back(buildSeconds);
            checksum += a.checksum;
        },
        [&] {
            CountingRenderer b;
            EvaluateSplines(views, renders, b);
            referenceFrames = b.frames;
            checksum += b.checksum;
        });
    std::printf(
        "%d views; animation: %ld updates at 60 Hz (%ld frames requested), key frames built once per round; "
        "splines: %ld "
        "evaluations; %d interleaved rounds (checksum %.3g)\n",
        viewCount, frames, renders, referenceFrames, rounds, checksum);
    Report("key-frame animation", t.ours);
    Report("  of which building", build);
    Report("splines evaluated directly", t.reference);
    PrintRatio("animation / splines", t);
    return 0;
}
