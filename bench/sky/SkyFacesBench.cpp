// Rebuilding the six sky faces for a new time of day (what a time-of-day drag asks for), as a
// ratio to the transfer floor: clearing and reading back six 1024 x 1024 targets in the same run.
// Measured with llvmpipe at 2 and at 8 threads, each in its own process (the thread count is read
// when the first context is made). Arguments are ignored; LR_BENCH_SMOKE=1 runs one round.

#include "RaytraceImplTestPeer.h"
#include "sky/GlobalSkyLock.h"
#include "sky/OpenGLDevice.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Six clears and read-backs on a device without a sky.
double TransferFloor(sky::OpenGLDevice& device, int rounds) {
    sky::GlobalSkyLock::Get().lock();
    device.MakeCurrent();
    const double start = Seconds();
    for (int r = 0; r < rounds; ++r)
        for (int face = 0; face < 6; ++face) {
            device.Draw();
            std::unique_ptr<uint8_t[]> bytes(device.GetBytes());
        }
    const double elapsed = (Seconds() - start) / rounds;
    device.ReleaseCurrent();
    sky::GlobalSkyLock::Get().unlock();
    return elapsed;
}

int Measure(int threads) {
    const int rounds = std::getenv("LR_BENCH_SMOKE") ? 1 : 5;
    RaytraceImplTestPeer renderer;
    renderer.InitBackground();
    if (!renderer.openGLDevice || !renderer.atmosphere) {
        std::printf("no offscreen OpenGL or sky model: nothing measured\n");
        return 1;
    }
    renderer.SetBackgroundType(BackgroundFine2);
    renderer.UpdateBackground();  // clouds, programs and first faces

    double rebuild = 0.0;
    for (int r = 0; r < rounds; ++r) {
        renderer.SetJulianDay(renderer.GetJulianDay() + 1.0 / 1440.0);
        const double start = Seconds();
        renderer.UpdateBackground();
        rebuild += Seconds() - start;
    }
    rebuild /= rounds;

    sky::OpenGLDevice floorDevice;
    TransferFloor(floorDevice, 1);
    const double floor = TransferFloor(floorDevice, rounds);
    std::printf("LP_NUM_THREADS=%d: six faces for a new time %.1f ms, transfer floor %.1f ms, ratio %.2f\n",
                threads, rebuild * 1e3, floor * 1e3, rebuild / floor);
    renderer.ReleaseBackground();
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
            std::exit(Measure(threads));
        }
        int result = 1;
        if (child < 0 || waitpid(child, &result, 0) < 0 || !WIFEXITED(result) || WEXITSTATUS(result) != 0)
            status = 1;
    }
    return status;
}
