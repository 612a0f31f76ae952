#pragma once

// Where the records of the sealed-array calls are read and checked, off the service's thread. One
// worker takes the queued scans of each group of callers (a group: the connections of one process)
// in turn, so that one process's many large calls delay another's call by at most one scan each,
// however many connections it opens. A group whose scans keep failing waits longer for its next
// turn, even while the worker is idle: the wait grows with its failures and shrinks again as its
// scans pass, so that many processes sending bad arrays cannot hold up a good one. A caller that
// leaves has its queued scans dropped at once (their descriptors close with them) and its running
// scan told to stop at its next piece.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// How long a group waits for its next turn after a failed scan: what the failed scan owes plus
// `first`, times `factor` for each further failure, at most `longest`. A failed scan owes its time
// once for each group that failed lately (itself included), so that many processes failing
// together wait for each other's share too and leave the worker to the others.
struct ScanFailurePenalty {
    std::chrono::milliseconds first{100};
    int factor = 4;
    std::chrono::milliseconds longest{60000};
};

class SealedScanQueue {
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome {
        Passed,
        Failed,   // the records were refused: the group's next turn waits
        Stopped,  // the caller left: says nothing of the records
    };
    // A scan gets a flag that turns true once its caller has left; it should then stop soon.
    using Scan = std::function<Outcome(const std::atomic<bool>& stop)>;

    using FailurePenalty = ScanFailurePenalty;
    // A group's standing: failures count up with each failed scan and halve with each passed one.
    static int FailuresAfter(int failures, Outcome outcome);
    static Clock::duration WaitAfterFailure(int failures, Clock::duration owed,
                                            const FailurePenalty& penalty);

    explicit SealedScanQueue(std::string name, FailurePenalty penalty = {});
    // Drops what is queued, stops the running scan and waits for it.
    ~SealedScanQueue();
    SealedScanQueue(const SealedScanQueue&) = delete;
    SealedScanQueue& operator=(const SealedScanQueue&) = delete;

    // Queues the caller's scan behind the earlier ones of its group.
    void async(const QString& group, const QString& caller, Scan scan);
    // A task in a group of its own (a test holds the worker with one).
    void async(std::function<void()> task);
    // Drops the caller's queued scans and tells its running one to stop. The number dropped.
    int dropCaller(const QString& caller);
    // Scans queued and not started.
    int queued() const;
    // The group's failures as they stand now.
    int failuresOf(const QString& group) const;
    // The waits after failures, from now on (waits under way included).
    void setFailurePenalty(const FailurePenalty& penalty);

private:
    struct Entry {
        std::string caller;
        Scan scan;
    };
    struct Standing {
        int failures = 0;
        Clock::time_point lastEnd;
        Clock::duration owed{};  // zero when the last scan passed
    };
    // When the group's next turn may come, under the penalty as it is now.
    Clock::time_point nextTurn(const Standing& standing) const;
    void run();
    // The next group whose turn it is and whose wait is over (groups_.end() when none), or else
    // when the first wait ends (*wake; Clock::time_point::max() with nothing queued).
    std::map<std::string, std::deque<Entry>>::iterator nextGroup(Clock::time_point now,
                                                                 Clock::time_point* wake);
    void recordOutcome(const std::string& group, Outcome outcome, Clock::duration scanTime);

    std::string name_;
    FailurePenalty penalty_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Each group's scans in order; the worker serves the group after the last one served.
    // Names are kept as plain strings, made on the caller's thread: the worker never shares a Qt
    // string's count with the bus thread that made it.
    std::map<std::string, std::deque<Entry>> groups_;
    // Groups with failures to their name, queued or not.
    std::map<std::string, Standing> standings_;
    std::string lastGroup_;
    int queued_ = 0;
    std::string runningCaller_;
    std::atomic<bool> stopRunning_{false};
    bool stopping_ = false;
    uint64_t ownGroups_ = 0;
    std::thread thread_;  // last: starts after the members above exist
};
