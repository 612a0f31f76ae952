// Rebuilding the six sky faces for a new time of day, in one run at full quality as a ratio to the
// transfer floor, and as the previews that a time-of-day drag shows (background redraws per
// second). The floor is what any OpenGL sky pays at least: six 1024 x 1024 targets cleared and read
// back as B, G, R, A bytes into new face buffers, through the same read-back as the sky's target.
// The sky itself is drawn on the processor by the sky's workers; each measurement runs in its own
// process with llvmpipe (LP_NUM_THREADS, read when the first context is made) and the sky's
// workers at the same thread count, 2 and 8; the model's OpenGL passes (the way the faces were made
// before) are timed on the same rebuild for comparison. Rounds alternate; each figure gives
// min / median / max (the machine may be shared: interference only adds time), the ratio of the
// minima is the main one. Arguments are ignored; LR_BENCH_SMOKE=1 runs one round.

#include "Spread.h"
#include "RenderTestSeam.h"
#include "render/RaytraceImpl.h"
#include "sky/GlobalSkyLock.h"
#include "sky/OpenGLDevice.h"
#include "sky/SkyModel.h"
#include "sky/SkyWorkers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Six clears and read-backs on a device without a sky.
double TransferFloor(sky::OpenGLDevice& device) {
    sky::GlobalSkyLock::Get().lock();
    device.MakeCurrent();
    const double start = Seconds();
    for (int face = 0; face < 6; ++face) {
        device.Draw();
        std::unique_ptr<uint8_t[]> bytes(device.GetBytes());
    }
    const double elapsed = Seconds() - start;
    device.ReleaseCurrent();
    sky::GlobalSkyLock::Get().unlock();
    return elapsed;
}

constexpr int kFace = sky::OpenGLDevice::kFaceSize;

int Measure(int threads) {
    // Both sides keep freed face buffers in the heap: otherwise glibc hands every 4 MB buffer
    // back to the kernel, and the first touch of its fresh pages (tens of microseconds a page on
    // some virtual machines) decides the figures instead of the work measured.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const bool smoke = std::getenv("LR_BENCH_SMOKE") != nullptr;
    const int rounds = smoke ? 1 : 7;
    RaytraceImpl renderer;
    RenderTestSeam::BackgroundOf(renderer).Init();
    if (!RenderTestSeam::BackgroundOf(renderer).HasSkyDevice() ||
        !RenderTestSeam::BackgroundOf(renderer).Atmosphere()) {
        std::printf("no offscreen OpenGL or sky model: nothing measured\n");
        return 1;
    }
    renderer.SetBackgroundType(BackgroundFine2);
    RenderTestSeam::BackgroundOf(renderer).Update();  // clouds, cloud shapes and first faces
    sky::OpenGLDevice floorDevice;
    TransferFloor(floorDevice);
    // Once more each, so that the heap holds two sets of faces, as it does after any rebuild.
    auto nextMinute = [&] { renderer.SetJulianDay(renderer.GetSunSettings().julianDay + 1.0 / 1440.0); };
    for (int k = 0; k < (smoke ? 0 : 2); ++k) {
        nextMinute();
        RenderTestSeam::BackgroundOf(renderer).UpdatePreview();
        nextMinute();
        RenderTestSeam::BackgroundOf(renderer).Update();
    }
    TransferFloor(floorDevice);

    // The same rebuild with the model's OpenGL passes (how the faces were made before they were
    // drawn on the processor), for comparison.
    auto* model =
        smoke ? nullptr : dynamic_cast<sky::SkyModel*>(RenderTestSeam::BackgroundOf(renderer).Atmosphere());
    std::vector<double> full, preview, floor, ratio, openGL;
    for (int r = 0; r < rounds; ++r) {
        nextMinute();
        double start = Seconds();
        RenderTestSeam::BackgroundOf(renderer).Update();
        full.push_back(Seconds() - start);
        floor.push_back(TransferFloor(floorDevice));
        ratio.push_back(full.back() / floor.back());
        if (model) {
            model->SetDrawOnProcessor(false);
            nextMinute();
            start = Seconds();
            RenderTestSeam::BackgroundOf(renderer).Update();
            openGL.push_back(Seconds() - start);
            model->SetDrawOnProcessor(true);
        }
        // A drag: a new minute for every redraw, previews only.
        for (int k = 0; k < 3; ++k) {
            nextMinute();
            start = Seconds();
            RenderTestSeam::BackgroundOf(renderer).UpdatePreview();
            preview.push_back(Seconds() - start);
        }
    }
    const Spread f = SpreadOf(full), p = SpreadOf(preview), t = SpreadOf(floor), q = SpreadOf(ratio);
    std::printf(
        "LP_NUM_THREADS=%d, %d sky workers (figures from a shared machine: noisy, the minimum counts)\n"
        "  six full faces for a new time %7.1f / %7.1f / %7.1f ms (min / median / max; 6 x %d x %d BGRA8)\n"
        "  transfer floor                %7.1f / %7.1f / %7.1f ms (6 x %d x %d BGRA8 cleared, read back)\n"
        "  ratio %.2f (per round min %.2f, median %.2f, max %.2f; aim <= 3 at 8 threads)\n"
        "  drag previews (%d x %d faces)  %7.1f / %7.1f / %7.1f ms: %.1f background redraws per second "
        "at best, %.1f at the median (aim >= 15)\n",
        threads, sky::SkyWorkerCount(), f.min * 1e3, f.median * 1e3, f.max * 1e3, kFace, kFace, t.min * 1e3,
        t.median * 1e3, t.max * 1e3, kFace, kFace, f.min / t.min, q.min, q.median, q.max,
        Background::kPreviewFaceSize, Background::kPreviewFaceSize, p.min * 1e3, p.median * 1e3, p.max * 1e3,
        1.0 / p.min, 1.0 / p.median);
    if (!openGL.empty()) {
        const Spread g = SpreadOf(openGL);
        std::printf("  for comparison, the OpenGL passes %7.1f / %7.1f / %7.1f ms: ratio %.2f\n", g.min * 1e3,
                    g.median * 1e3, g.max * 1e3, g.min / t.min);
    }
    RenderTestSeam::BackgroundOf(renderer).Release();
    return 0;
}

}  // namespace

int main() {
    int status = 0;
    for (int threads : {2, 8}) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
            sky::SetSkyWorkerCount(threads);
            std::exit(Measure(threads));
        }
        int result = 1;
        if (child < 0 || waitpid(child, &result, 0) < 0 || !WIFEXITED(result) || WEXITSTATUS(result) != 0)
            status = 1;
    }
    return status;
}
