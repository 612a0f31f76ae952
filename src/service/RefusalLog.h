#pragma once

// The log lines of refused calls, rate-limited per peer (a connection), per process and over all
// of them: the first kLinesPerInterval refusals of a connection within an interval,
// kProcessLinesPerInterval of all connections of one process, and kAllLinesPerInterval of every
// process together, are logged one by one; the rest are counted and summed up in one line for the
// connection, the process, or all of them once the interval is over. The summaries of connections
// and processes take lines from the shared allowance too, and are folded into the shared summary
// past it. A peer sending thousands of bad calls, from one connection or from many, or many
// processes doing so together, cost a few lines, not megabytes. Safe to use from any thread.

#include <QString>

#include <chrono>
#include <map>
#include <mutex>

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kLinesPerInterval = 32;
    static constexpr int kProcessLinesPerInterval = 2 * kLinesPerInterval;
    static constexpr int kAllLinesPerInterval = 4 * kLinesPerInterval;
    static constexpr std::chrono::milliseconds kInterval{10000};

    explicit RefusalLog(std::chrono::milliseconds interval = kInterval) : interval_(interval) {}

    void setInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds interval() const;

    // Logs the line of a refusal of peer's call, or counts it; `process` names the process behind
    // the peer (empty: not known). True when it is the first one held back since the last summary
    // of the peer or the process: the caller then arranges for flush after the interval.
    bool log(const QString& peer, const QString& process, const QString& line,
             Clock::time_point now = Clock::now());
    bool log(const QString& peer, const QString& line, Clock::time_point now = Clock::now()) {
        return log(peer, QString(), line, now);
    }
    // Writes the summary of every peer and process whose interval is over and forgets it; true while
    // counts whose interval is not over yet still wait.
    bool flush(Clock::time_point now = Clock::now());
    // Refusals counted and not summed up yet.
    int heldBack() const;

private:
    struct Peer {
        Clock::time_point start;
        int logged = 0;
        int heldBack = 0;
    };
    using Peers = std::map<QString, Peer>;
    // Writes the summary of a connection or a process when it held any back, within the shared
    // allowance; past it the count goes into the shared summary.
    void summarize(const QString& peer, const Peer& p, bool process, Clock::time_point now);
    // The shared entry, started anew (after its summary) when its interval is over.
    Peer& all(Clock::time_point now);
    // The entry of the peer, started anew when its interval is over (after its summary).
    Peer& entry(Peers& peers, const QString& peer, bool process, Clock::time_point now);
    // Summarizes and forgets the entries whose interval is over; true while held-back counts wait.
    bool flush(Peers& peers, bool process, Clock::time_point now);

    mutable std::mutex mutex_;
    std::chrono::milliseconds interval_;
    Peers peers_;
    Peers processes_;
    Peer all_;
};
