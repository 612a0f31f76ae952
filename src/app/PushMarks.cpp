#include "app/PushMarks.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include <sys/resource.h>

namespace {

std::atomic<bool> enabled{false};
std::atomic<std::chrono::steady_clock::rep> marks[int(PushMarks::Mark::Count)];

// What the process has used so far: minor page faults and seconds of processor time of every
// thread, user and system; -1 each when unknown.
struct Usage {
    long faults = -1;
    double seconds = -1;
};

Usage UsageNow() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return {};
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return {usage.ru_minflt, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// Taken once, by the thread that takes the first call's mark, before Write reads it.
std::atomic<bool> usageTaken{false};
Usage usageAtFirstCall;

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
        usageAtFirstCall = UsageNow();
        usageTaken.store(true);
    }
}

bool PushMarks::Write(const std::string& path, int triangles, int materials) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    for (const auto& mark : marks)
        std::fprintf(f, "%.6f ",
                     std::chrono::duration<double>(std::chrono::steady_clock::duration(mark.load())).count());
    const Usage first = usageTaken.load() ? usageAtFirstCall : Usage{}, now = UsageNow();
    const bool faultsKnown = first.faults >= 0 && now.faults >= first.faults;
    const bool secondsKnown = first.seconds >= 0 && now.seconds >= first.seconds;
    std::fprintf(f, "%d %d %ld %.6f\n", triangles, materials, faultsKnown ? now.faults - first.faults : -1L,
                 secondsKnown ? now.seconds - first.seconds : -1.0);
    return std::fclose(f) == 0;
}
