// Decoding speed in texels per second against a plain copy of the same output size (the
// reference in the same run), and compression time and PSNR at each quality level.
// LR_BENCH_SMOKE=1 shrinks every size.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ortex/Compressor.h"
#include "ortex/Decoder.h"
#include "ortex/LevelOptimiser.h"

using ortex::CompressedDataSize;
using ortex::CompressImage;

namespace {

bool smoke() {
    const char* s = std::getenv("LR_BENCH_SMOKE");
    return s && std::strcmp(s, "1") == 0;
}

int decodeSide() {
    return smoke() ? 256 : 4096;
}
int compressSide() {
    return smoke() ? 32 : 1024;
}

// Smooth colours with edges, the kind of content textures hold.
std::vector<uint8_t> testImage(int side) {
    const double tau = 6.283185307179586;
    std::vector<uint8_t> rgba(size_t(side) * size_t(side) * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            uint8_t* p = &rgba[4 * (size_t(y) * size_t(side) + size_t(x))];
            p[0] = uint8_t(128 + 120 * std::sin(tau * 3 * x / side));
            p[1] = uint8_t(128 + 100 * std::sin(tau * 5 * x / side) * std::cos(tau * 4 * y / side));
            p[2] = uint8_t(((x * 16 / side) + (y * 16 / side)) % 2 ? 40 : 220);
            p[3] = 255;
        }
    return rgba;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += double(a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// CPU seconds of this thread: both figures of the ratio are single-threaded, and a shared
// machine's load then does not enter them.
double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Seconds per copy of bytes (the best of a few), the in-run reference for the decoder.
double copySeconds(size_t bytes) {
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const double t0 = threadSeconds();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        best = std::min(best, threadSeconds() - t0);
    }
    return best;
}

void BM_CopyReference(benchmark::State& state) {
    const int side = decodeSide();
    const size_t bytes = size_t(side) * size_t(side) * 4;
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
}
BENCHMARK(BM_CopyReference)->Unit(benchmark::kMillisecond);

// range 0: rate (0 = 4 bits per texel, 1 = 2 bits).
void BM_DecodeTexture(benchmark::State& state) {
    const int side = decodeSide();
    const int rate = int(state.range(0));
    // Real compressor output tiled over the texture, so that the blocks are typical ones.
    const int tile = 64;
    std::vector<uint8_t> tileData(size_t(CompressedDataSize(tile, tile, 0, rate)));
    CompressImage(testImage(tile).data(), 1, tile, tile, 0, tileData.data(), 0, 0, 0, 0, 4, rate ? 2 : 4, 0,
                  0, 0, 0, nullptr);
    std::vector<uint8_t> data(size_t(CompressedDataSize(side, side, 0, rate)));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = tileData[i % tileData.size()];
    std::vector<uint8_t> out(size_t(side) * size_t(side) * 4);
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        if (!ortex::DecodeTextureChecked(out.data(), data.data(), data.size(), side, side, 0, rate))
            state.SkipWithError("decode refused");
        benchmark::DoNotOptimize(out.data());
        seconds += threadSeconds() - t0;
    }
    const double perDecode = seconds / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
    state.counters["texels_per_s"] = double(side) * side / perDecode;
    state.counters["x_copy_time"] = perDecode / copySeconds(out.size());
}
BENCHMARK(BM_DecodeTexture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// range 0: quality, range 1: rate code (4 or 2).
void BM_Compress(benchmark::State& state) {
    const int side = compressSide();
    const int quality = int(state.range(0)), rateCode = int(state.range(1));
    const auto image = testImage(side);
    std::vector<uint8_t> data(size_t(CompressedDataSize(side, side, 0, rateCode == 2)));
    // Four workers at most: benchmarks run on shared machines (the result does not depend on it).
    ortex::SetCompressorThreadLimit(4);
    for (auto _ : state)
        if (ortex::CompressImage(image.data(), 1, side, side, 0, data.data(), quality, 0, 0, 0, 4, rateCode,
                                 0, 0, 0, 0, nullptr))
            state.SkipWithError("compression failed");
    std::vector<uint8_t> decoded(image.size());
    ortex::DecodeTextureChecked(decoded.data(), data.data(), data.size(), side, side, 0, rateCode == 2);
    state.counters["psnr_db"] = psnr(image, decoded);
    state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
}
BENCHMARK(BM_Compress)->ArgsProduct({{0, 1, 2, 3, 4}, {4, 2}})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
