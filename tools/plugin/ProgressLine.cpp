/*
 * Reports a step's progress from a thread of its own. stage() and fraction() only update shared
 * fields under the mutex, and run() decides when to write a line to the sink. The thread starts in
 * the constructor and is joined in stop(), which both done() and the destructor reach. The first
 * stop() sets ending_, and any later call returns at once.
 */
#include "ProgressLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// thread_ is declared last, so all other members are initialised before run() starts reading them.
ProgressLine::ProgressLine(std::string subject, std::string stage, Sink sink, ProgressTiming timing)
    : subject_(std::move(subject))
    , sink_(sink ? std::move(sink) : Sink([](const std::string& line) {
        std::fprintf(stderr, "lumaroam-plugin: %s\n", line.c_str());
    }))
    , timing_(timing)
    , start_(Clock::now())
    , stage_(std::move(stage))
    , thread_([this] { run(); }) {}

ProgressLine::~ProgressLine() {
    stop(false);
}

void ProgressLine::stage(std::string name) {
    std::lock_guard lock(mutex_);
    stage_ = std::move(name);
    // Clearing stageSaid_ makes run() wait only until soonest; the notify wakes it so it can work
    // out that deadline again.
    stageSaid_ = false;
    fraction_ = -1;
    wake_.notify_one();
}

void ProgressLine::fraction(double value) {
    std::lock_guard lock(mutex_);
    // NaN and infinities count as unknown; 1.5 is clamped to 1, which reads as 100%.
    fraction_ = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : -1;
}

void ProgressLine::done() {
    stop(true);
}

void ProgressLine::stop(bool sayDone) {
    {
        std::lock_guard lock(mutex_);
        if (ending_)
            return;
        ending_ = true;
        if (sayDone && said_)
            sink_(subject_ + ": done after " + elapsed());
        wake_.notify_one();
    }
    // The join happens outside the lock, so run() can take the lock back, see ending_ and return.
    thread_.join();
}

std::string ProgressLine::elapsed() const {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(Clock::now() - start_).count());
    return text;
}

void ProgressLine::run() {
    std::unique_lock lock(mutex_);
    const Clock::time_point quietEnd = start_ + timing_.quiet;
    Clock::time_point next = quietEnd;
    Clock::time_point soonest = quietEnd;
    while (!ending_) {
        // A new stage is said as it starts, once the quiet time is over, but stages that follow
        // each other within a moment get one line, the last one's; the rest at intervals.
        const Clock::time_point due = stageSaid_ ? next : soonest;
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        std::string text;
        if (!stageSaid_ || fraction_ < 0) {
            text = stage_;
        } else {
            char percent[8];
            // The value is floored rather than rounded: 0.429 prints as 42%.
            std::snprintf(percent, sizeof percent, "%d%%", int(std::floor(fraction_ * 100)));
            text = percent;
        }
        sink_(subject_ + ": " + elapsed() + (text.empty() ? "" : ": " + text));
        said_ = true;
        stageSaid_ = true;
        next = Clock::now() + timing_.interval;
        soonest = Clock::now() + timing_.interval / 3;
    }
}
