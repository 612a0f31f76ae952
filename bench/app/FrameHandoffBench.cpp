// The frame hand-off of every finished frame: the renderer's bottom-up, row-padded BGR image into
// a top-down RGB image for the window, at 1920 x 1080, against a plain memcpy of the same bytes in
// the same run. Prints both times and the ratio. Command-line arguments are ignored.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/FrameConversion.h"

namespace {

template <class Call>
double BestMicroseconds(int calls, int repeats, Call call) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            call();
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, us / calls);
    }
    return best;
}

}  // namespace

int main() {
    const bool smoke = std::getenv("LR_BENCH_SMOKE") != nullptr;
    const int width = smoke ? 64 : 1920, height = smoke ? 36 : 1080;
    const int calls = smoke ? 3 : 40, repeats = smoke ? 2 : 5;
    const int rowBytes = RendererRowBytes(width);
    std::vector<uint8_t> source(size_t(rowBytes) * height);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 131u >> 3);
    std::vector<uint8_t> copy(source.size());

    long checksum = 0;
    const double convert = BestMicroseconds(calls, repeats, [&] {
        QImage image = ConvertRendererFrame(source.data(), width, height, rowBytes);
        checksum += image.constBits()[image.sizeInBytes() / 2];
    });
    const double memcpyTime = BestMicroseconds(calls, repeats, [&] {
        // A fresh destination each time, as the hand-off allocates one per frame.
        std::vector<uint8_t> destination(source.size());
        std::memcpy(destination.data(), source.data(), source.size());
        checksum += destination[destination.size() / 2];
    });
    std::printf("frame hand-off %d x %d: convert %.1f us, memcpy %.1f us, ratio %.2f (checksum %ld)\n", width,
                height, convert, memcpyTime, convert / memcpyTime, checksum);
    return 0;
}
