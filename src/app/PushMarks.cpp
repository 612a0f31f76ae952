#include "app/PushMarks.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

std::atomic<bool> enabled{false};
std::atomic<std::chrono::steady_clock::rep> marks[int(PushMarks::Mark::Count)];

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
    marks[int(mark)].compare_exchange_strong(unseen,
                                             std::chrono::steady_clock::now().time_since_epoch().count());
}

bool PushMarks::Write(const std::string& path, int triangles, int materials) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    for (const auto& mark : marks)
        std::fprintf(f, "%.6f ",
                     std::chrono::duration<double>(std::chrono::steady_clock::duration(mark.load())).count());
    std::fprintf(f, "%d %d\n", triangles, materials);
    return std::fclose(f) == 0;
}
