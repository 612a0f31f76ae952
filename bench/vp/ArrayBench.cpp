// vpCopy32f and vpSet32f against memcpy and std::fill on the same buffers, in the same run, at
// every processor level this machine supports: 64 elements (one ray packet) and 1 MiB. Prints the
// time per call of both and the ratio (below 1: the primitive is faster). Command-line arguments
// (the benchmark runner's options) are ignored.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vp/vp.h"

namespace {

// Keeps the compiler from dropping or merging the stores of a call.
inline void clobber() {
    __asm__ volatile("" : : : "memory");
}

template <class Call>
double bestNanosecondsPerCall(long calls, int repeats, Call call) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < calls; ++i) {
            call();
            clobber();
        }
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ns / static_cast<double>(calls));
    }
    return best;
}

void report(const char* what, double ours, double reference, const char* referenceName) {
    std::printf("  %-22s %10.1f ns   %-10s %10.1f ns   ratio %.2f\n", what, ours, referenceName, reference,
                ours / reference);
}

}  // namespace

int main() {
    const bool smoke = std::getenv("LR_BENCH_SMOKE") != nullptr;
    const int repeats = smoke ? 2 : 7;
    struct Size {
        const char* name;
        int32_t count;
        long calls;
    };
    const Size sizes[] = {
        {"64 floats", 64, smoke ? 20000 : 20000000},
        {"1 MiB", 262144, smoke ? 20 : 4000},
    };
    float* src = static_cast<float*>(vpMalloc(4 * 262144));  // 32-byte aligned blocks
    float* dst = static_cast<float*>(vpMalloc(4 * 262144));
    for (int i = 0; i < 262144; ++i)
        src[i] = static_cast<float>(i) * 0.5f;
    volatile size_t runtimeScale = 4;  // sizes unknown to the compiler, as in real calls

    struct Level {
        int32_t code;
        const char* name;
    };
    for (const Level level :
         {Level{0, "level 1 (SSE2)"}, Level{33, "level 2 (SSSE3)"}, Level{35, "level 3 (SSE4.1)"}}) {
        if (vpInitForCpu(level.code) != VpOk)
            continue;
        std::printf("%s\n", level.name);
        for (const Size& s : sizes) {
            const size_t bytes = runtimeScale * static_cast<size_t>(s.count);
            const size_t count = bytes / 4;
            const double copy =
                bestNanosecondsPerCall(s.calls, repeats, [&] { vpCopy32f(src, dst, s.count); });
            const double memcpyNs =
                bestNanosecondsPerCall(s.calls, repeats, [&] { std::memcpy(dst, src, bytes); });
            const double fill =
                bestNanosecondsPerCall(s.calls, repeats, [&] { vpSet32f(1.0f, dst, s.count); });
            const double stdFill =
                bestNanosecondsPerCall(s.calls, repeats, [&] { std::fill(dst, dst + count, 1.0f); });
            char label[64];
            std::snprintf(label, sizeof label, "vpCopy32f %s", s.name);
            report(label, copy, memcpyNs, "memcpy");
            std::snprintf(label, sizeof label, "vpSet32f %s", s.name);
            report(label, fill, stdFill, "std::fill");
        }
    }
    vpFree(src);
    vpFree(dst);
    return 0;
}
