#include "app/PushMarks.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include <sys/resource.h>

namespace {

std::atomic<bool> enabled{false};
std::atomic<std::chrono::steady_clock::rep> marks[int(PushMarks::Mark::Count)];
std::atomic<long> faultsAtFirstCall{-1};
std::atomic<double> processorAtFirstCall{-1};

long MinorFaults() {
    rusage usage{};
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt : -1;
}

// Seconds of processor time of every thread so far, user and system; -1 when unknown.
double ProcessorSeconds() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

void PushMarks::Enable() {
    enabled.store(true);
}

bool PushMarks::Enabled() {
    return enabled.load(std::memory_order_relaxed);
}

void PushMarks::Take(Mark mark) {
    if (!Enabled())
        return;
    std::chrono::steady_clock::rep unseen = 0;
    if (marks[int(mark)].compare_exchange_strong(
            unseen, std::chrono::steady_clock::now().time_since_epoch().count()) &&
        mark == Mark::FirstCall) {
        faultsAtFirstCall.store(MinorFaults());
        processorAtFirstCall.store(ProcessorSeconds());
    }
}

bool PushMarks::Write(const std::string& path, int triangles, int materials) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    for (const auto& mark : marks)
        std::fprintf(f, "%.6f ",
                     std::chrono::duration<double>(std::chrono::steady_clock::duration(mark.load())).count());
    const long first = faultsAtFirstCall.load();
    const long now = MinorFaults();
    const double firstProcessor = processorAtFirstCall.load(), nowProcessor = ProcessorSeconds();
    std::fprintf(f, "%d %d %ld %.6f\n", triangles, materials, first >= 0 && now >= first ? now - first : -1L,
                 firstProcessor >= 0 && nowProcessor >= firstProcessor ? nowProcessor - firstProcessor
                                                                       : -1.0);
    return std::fclose(f) == 0;
}
