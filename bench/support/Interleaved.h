#pragma once

// Both sides of a bench timed alike on a shared machine: in the thread's CPU time, in rounds whose
// first side alternates, with the ratio taken per round.

#include "Spread.h"

#include <cstdio>
#include <ctime>
#include <vector>

// The thread's CPU time: the machine is shared, and time spent preempted is neither side's work.
inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Seconds per round of each side, and ours / reference per round.
struct InterleavedRounds {
    std::vector<double> ours, reference, ratios;
};

// Runs one whole run of each side per round; the side that goes first alternates.
template <class Ours, class Reference>
InterleavedRounds RunInterleaved(int rounds, Ours&& ours, Reference&& reference) {
    InterleavedRounds t;
    for (int r = 0; r < rounds; ++r) {
        double oursSeconds = 0, referenceSeconds = 0;
        const auto timeOurs = [&] {
            const double start = ThreadCpuSeconds();
            ours();
            oursSeconds = ThreadCpuSeconds() - start;
        };
        const auto timeReference = [&] {
            const double start = ThreadCpuSeconds();
            reference();
            referenceSeconds = ThreadCpuSeconds() - start;
        };
        if (r % 2 == 0) {
            timeOurs();
            timeReference();
        } else {
            timeReference();
            timeOurs();
        }
        t.ours.push_back(oursSeconds);
        t.reference.push_back(referenceSeconds);
        t.ratios.push_back(oursSeconds / referenceSeconds);
    }
    return t;
}

// The headline: the median of the per-round ratios, with their spread and the ratio of the minima.
inline void PrintRatio(const char* what, const InterleavedRounds& t) {
    const Spread q = SpreadOf(t.ratios);
    std::printf("time ratio %s: median of per-round ratios %.2f (min %.2f, max %.2f); min / min %.2f\n", what,
                q.median, q.min, q.max, SpreadOf(t.ours).min / SpreadOf(t.reference).min);
}
