/*
 * Reads wall-clock time through gettimeofday and sleeps through the standard thread library.
 */
#include "base/SystemTime.h"

#include <sys/time.h>

#include <chrono>
#include <thread>

double GetTimeSeconds() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) / 1000000.0;
}

void SleepMilliseconds(unsigned milliseconds) {
    // Widened to 64 bits before multiplying, so a large millisecond count cannot overflow when
    // turned into microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(uint64_t(milliseconds) * 1000));
}
