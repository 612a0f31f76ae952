#pragma once

// The log lines of refused calls, rate-limited per connection, per process and over all of them
// (RefusalLogLimits): the first few refusals of a connection within an interval, of all connections
// of one process, and of every process together, are logged one by one; the rest are counted and
// summed up in one line for the connection, the process, or all of them once the interval is over.
// The summaries of connections and processes take lines from the shared allowance too, and are
// folded into the shared summary past it. A plug-in sending thousands of bad calls, from one
// connection or from many, or many processes doing so together, cost a few lines, not megabytes.
// Lines that must be read whatever happens (a model the viewer drops) do not go through here.
// Safe to use from any thread.

#include <QString>

#include <chrono>
#include <map>
#include <mutex>

#include "service/ServiceLimits.h"

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    explicit RefusalLog(const RefusalLogLimits& limits = {}, int remembered = 4096)
        : limits_(limits), remembered_(size_t(remembered)) {}

    // The lines and interval from now on.
    void setLimits(const RefusalLogLimits& limits, int remembered);
    std::chrono::milliseconds interval() const;

    // Logs the line of a refusal of the connection's call, or counts it; `process` names the process
    // behind the connection. True when it is the first one held back since the last summary of the
    // connection or the process: the caller then arranges for flush after the interval.
    bool log(const QString& connection, const QString& process, const QString& line,
             Clock::time_point now = Clock::now());
    // Writes the summary of every connection and process whose interval is over and forgets it; true
    // while counts whose interval is not over yet still wait.
    bool flush(Clock::time_point now = Clock::now());
    // Refusals counted and not summed up yet.
    int heldBack() const;

private:
    struct Count {
        Clock::time_point start;
        int logged = 0;
        int heldBack = 0;
    };
    using Counts = std::map<QString, Count>;
    // Writes the summary of a connection or a process when it held any back, within the shared
    // allowance; past it the count goes into the shared summary.
    void summarize(const QString& name, const Count& c, bool process, Clock::time_point now);
    // The shared entry, started anew (after its summary) when its interval is over.
    Count& all(Clock::time_point now);
    // The entry of the connection or process, started anew when its interval is over (after its
    // summary).
    Count& entry(Counts& counts, const QString& name, bool process, Clock::time_point now);
    // Summarizes and forgets the entries whose interval is over; true while held-back counts wait.
    bool flush(Counts& counts, bool process, Clock::time_point now);

    mutable std::mutex mutex_;
    RefusalLogLimits limits_;
    size_t remembered_;
    Counts connections_;
    Counts processes_;
    Count all_;
};
