// Throughput of single 32-bit draws from SFMT-19937 against std::mt19937 on the same machine and
// in the same run. Prints draws per second for both and their ratio (above 1: SFMT is faster).
// Command-line arguments (the benchmark runner's options) are ignored.
#include "base/SFMT.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

volatile uint32_t g_sink;

template <class Draw>
double BestDrawsPerSecond(long draws, int repeats, Draw draw) {
    double best = 0.0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        uint32_t mix = 0;
        for (long i = 0; i < draws; ++i)
            mix ^= draw();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_sink = mix;
        best = std::max(best, double(draws) / seconds);
    }
    return best;
}

}  // namespace

int main() {
    const bool smoke = std::getenv("LR_BENCH_SMOKE") != nullptr;
    const long draws = smoke ? 200000 : 100000000;
    const int repeats = smoke ? 2 : 5;

    SFMT_T sfmt;
    sfmt_init_gen_rand(&sfmt, 1234);
    std::mt19937 reference(1234);

    const double sfmtRate = BestDrawsPerSecond(draws, repeats, [&] { return sfmt_genrand_uint32(&sfmt); });
    const double referenceRate = BestDrawsPerSecond(draws, repeats, [&] { return uint32_t(reference()); });

    std::printf("SFMT-19937 32-bit draws: %.3g per second\n", sfmtRate);
    std::printf("std::mt19937 32-bit draws: %.3g per second\n", referenceRate);
    std::printf("ratio SFMT / std::mt19937: %.2f\n", sfmtRate / referenceRate);
    return 0;
}
