#pragma once

// The log lines of refused calls, rate-limited per peer: the first kLinesPerInterval refusals of a
// peer within an interval are logged one by one, the rest are counted and summed up in one line
// once the interval is over. A peer sending thousands of bad calls costs a few lines, not
// megabytes. Safe to use from any thread.

#include <QString>

#include <chrono>
#include <map>
#include <mutex>

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kLinesPerInterval = 32;
    static constexpr std::chrono::milliseconds kInterval{10000};

    explicit RefusalLog(std::chrono::milliseconds interval = kInterval) : interval_(interval) {}

    void setInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds interval() const;

    // Logs the line of a refusal of peer's call, or counts it. True when it is the first one held
    // back since the peer's last summary: the caller then arranges for flush after the interval.
    bool log(const QString& peer, const QString& line, Clock::time_point now = Clock::now());
    // Writes the summary of every peer whose interval is over and forgets it; true while counts of
    // peers whose interval is not over yet still wait.
    bool flush(Clock::time_point now = Clock::now());
    // Refusals counted and not summed up yet.
    int heldBack() const;

private:
    struct Peer {
        Clock::time_point start;
        int logged = 0;
        int heldBack = 0;
    };
    // Writes the peer's summary when it held any back.
    void summarize(const QString& peer, const Peer& p, Clock::time_point now) const;

    mutable std::mutex mutex_;
    std::chrono::milliseconds interval_;
    std::map<QString, Peer> peers_;
};
