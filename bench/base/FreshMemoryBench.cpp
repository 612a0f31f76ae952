// What the first touch of fresh memory costs on this machine, against writing the same bytes into
// memory already touched: in small (4 KiB) and huge (2 MiB) pages, on one thread and on every usable
// core. A push or a bake fills hundreds of MiB of fresh memory; where a first touch costs more than
// the write itself (as on some virtual machines, whose host backs guest memory only when it is
// first touched), that memory and not the work sets their speed. The push and bake benches print
// each side's page faults to go with these figures.
//
// Each case maps LR_BENCH_MIB MiB (512), writes it once (first touch), writes it again (the
// reference: the same bytes into touched memory), unmaps it; in small pages each first touch is a
// fault, in huge pages one fault in 512. The first case meets memory as the host holds it (after
// LR_BENCH_IDLE seconds (0) of quiet, memory the host may have taken back), the others memory the
// case before has just freed.
// LR_BENCH_SMOKE=1: 16 MiB.

#include "base/PageMapping.h"
#include "base/WorkerPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Writes bytes at data in huge-page pieces spread over threads workers; returns the seconds taken.
double Write(uint8_t* data, size_t bytes, int threads, WorkerPool& pool, uint8_t value) {
    const int pieces = int((bytes + kHugePageBytes - 1) / kHugePageBytes);
    const double t0 = Now();
    pool.Run(threads, [&](int worker) {
        for (int p = worker; p < pieces; p += threads) {
            const size_t begin = size_t(p) * kHugePageBytes;
            std::memset(data + begin, value, std::min(kHugePageBytes, bytes - begin));
        }
    });
    return Now() - t0;
}

void Case(const char* what, size_t bytes, bool huge, int threads, WorkerPool& pool) {
    void* mapped = MapAlignedPages(bytes, kHugePageBytes);  // advised huge from 2 MiB up
    if (!huge)
        madvise(mapped, bytes, MADV_NOHUGEPAGE);
    auto* data = static_cast<uint8_t*>(mapped);
    const double first = Write(data, bytes, threads, pool, 1);
    const double again = Write(data, bytes, threads, pool, 2);
    UnmapAlignedPages(mapped, bytes);
    const double gib = double(bytes) / double(1u << 30);
    std::printf("  %s, %-5s pages, %d thread(s): first touch %7.3f s/GiB, touched memory %7.3f s/GiB, "
                "ratio %6.1f\n",
                what, huge ? "huge" : "small", threads, first / gib, again / gib, first / again);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool smoke =
        std::getenv("LR_BENCH_SMOKE") && std::string_view(std::getenv("LR_BENCH_SMOKE")) == "1";
    const char* mib = std::getenv("LR_BENCH_MIB");
    const char* idle = std::getenv("LR_BENCH_IDLE");
    const size_t bytes = size_t(smoke ? 16 : mib ? std::max(2, std::atoi(mib)) : 512) << 20;
    if (idle && !smoke)
        sleep(unsigned(std::max(0, std::atoi(idle))));
    const int cores = WorkerPool::UsableCores();
    WorkerPool pool(cores);
    std::printf("fresh memory: %zu MiB a case, %d usable cores; first touch against a second write of the "
                "same bytes\n",
                bytes >> 20, cores);
    Case("memory as the host holds it", bytes, true, cores, pool);
    for (bool huge : {true, false})
        for (int threads : {1, cores})
            Case("memory just freed          ", bytes, huge, threads, pool);
    return 0;
}
