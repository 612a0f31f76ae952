#pragma once

// Where the records of the sealed-array calls are read and checked, off the service's thread. One
// worker reads the queued scans a piece at a time, each process's scans in order, and gives the
// next piece to the process that has had the fewest bytes read, whether its scans passed or
// failed: however many processes keep large calls coming, a process with a small call waits for
// about one piece of each of them, not for their whole scans. A process that comes back after a
// pause starts at most ScanLimits::idleCredit behind the others, so that an upload's calls, which
// come with the plug-in's work between them, are read as they come. A process whose scans fail
// also waits before its next turn, even while the worker is idle (ScanFailurePenalty). A caller that
// leaves has its queued scans dropped at once (their descriptors close with them) and its running
// scan told to stop at its next piece.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "service/ServiceLimits.h"

// What a scan answers when its caller went away before it finished.
inline constexpr const char* kScanStopped = "the caller went away";

class SealedScanQueue {
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome {
        Passed,
        Failed,   // the records were refused: the process's next turn waits
        Stopped,  // the caller left: says nothing of the records
    };
    // What one step of a scan did: the bytes it read, and how the scan ended once it has.
    struct Step {
        size_t bytes = 0;
        std::optional<Outcome> finished;
    };
    // A scan reads up to about `pieceBytes` a step and is called again until it has finished. Its
    // flag turns true once its caller has left; it should then finish at its next step.
    using Scan = std::function<Step(size_t pieceBytes, const std::atomic<bool>& stop)>;
    // A scan done in one step.
    static Scan Whole(std::function<Outcome(const std::atomic<bool>& stop)> scan);
    // The outcome that a scan's error counts as: empty passed, kScanStopped stopped, else failed.
    static Outcome OutcomeOf(const QString& error);
    // The steps of a check that reads a piece at a time (step(bytes) giving the bytes read,
    // finished(), error()). Once it has finished, or its caller has left (the error is then
    // kScanStopped), `done` gets its error on the worker's thread.
    template <class Check>
    static Scan Stepwise(std::shared_ptr<Check> check, std::function<void(const QString& error)> done) {
        return [check, done](size_t piece, const std::atomic<bool>& stop) {
            Step step;
            QString error;
            if (stop.load(std::memory_order_relaxed)) {
                error = QString::fromLatin1(kScanStopped);
            } else {
                step.bytes = check->step(piece);
                if (!check->finished())
                    return step;
                error = check->error();
            }
            step.finished = OutcomeOf(error);
            done(error);
            return step;
        };
    }

    using FailurePenalty = ScanFailurePenalty;
    // A process's standing: failures count up with each failed scan and halve with each passed one.
    static int FailuresAfter(int failures, Outcome outcome);
    static Clock::duration WaitAfterFailure(int failures, Clock::duration owed,
                                            const FailurePenalty& penalty);

    explicit SealedScanQueue(std::string name, const ScanLimits& limits = {}, int remembered = 4096);
    // Drops what is queued, stops the running scan and waits for it.
    ~SealedScanQueue();
    SealedScanQueue(const SealedScanQueue&) = delete;
    SealedScanQueue& operator=(const SealedScanQueue&) = delete;

    // Queues the connection's scan behind the earlier ones of its process.
    void async(const QString& process, const QString& connection, Scan scan);
    // A task of a process of its own (a test holds the worker with one).
    void async(std::function<void()> task);
    // Drops the connection's scans that are not running a step now, and tells the one that is to
    // stop. The number dropped (their answers never come).
    int dropCaller(const QString& connection);
    // Scans queued and not finished, those begun included.
    int queued() const;
    // The process's failures as they stand now.
    int failuresOf(const QString& process) const;
    // Pieces, credit and the waits after failures, from now on (waits under way included).
    void setLimits(const ScanLimits& limits, int remembered);

private:
    struct Entry {
        std::string connection;
        Scan scan;
        std::unique_ptr<std::atomic<bool>> stop = std::make_unique<std::atomic<bool>>(false);
        Clock::duration spent{};  // reading so far, over its steps
    };
    struct Process {
        std::deque<Entry> scans;
        // Bytes read for it, on the scale of every process's (see idleCredit).
        uint64_t served = 0;
        int failures = 0;
        Clock::time_point lastEnd;
        Clock::duration owed{};  // what its last failed scan owes; zero when the last one passed
    };
    using Processes = std::map<std::string, Process>;

    // When the process's next turn may come, under the penalty as it is now.
    Clock::time_point nextTurn(const Process& p) const;
    void run();
    // The process whose turn it is: the one with the fewest bytes served whose wait is over, taking
    // turns after the one served last among equals (end() when none), or else when the first wait
    // ends (*wake; Clock::time_point::max() with nothing queued).
    Processes::iterator nextProcess(Clock::time_point now, Clock::time_point* wake);
    void recordOutcome(Process& p, Outcome outcome, Clock::duration scanTime, Clock::time_point now);
    // Forgets idle processes that owe nothing and would start from the credit line anyway.
    void trim();

    std::string name_;
    ScanLimits limits_;
    size_t remembered_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Names are kept as plain strings, made on the caller's thread: the worker never shares a Qt
    // string's count with the bus thread that made it.
    Processes processes_;
    // The served bytes of the process whose turn came last: the scale's present.
    uint64_t now_ = 0;
    std::string lastProcess_;
    int queued_ = 0;
    std::string runningConnection_;
    std::atomic<bool>* runningStop_ = nullptr;
    bool stopping_ = false;
    uint64_t ownProcesses_ = 0;
    std::thread thread_;  // last: starts after the members above exist
};
