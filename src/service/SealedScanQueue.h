#pragma once

// Where the records of the sealed-array calls are read and checked, off the service's thread. One
// worker takes the queued scans of each group of callers in turn (a group: the connections of one
// process), so that one process's many large calls delay another's call by at most one scan each,
// however many connections it opens. A caller that leaves has its queued scans dropped at once
// (their descriptors close with them) and its running scan told to stop at its next piece.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class SealedScanQueue {
public:
    // A scan gets a flag that turns true once its caller has left; it should then stop soon.
    using Scan = std::function<void(const std::atomic<bool>& stop)>;

    explicit SealedScanQueue(std::string name);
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

private:
    struct Entry {
        QString caller;
        Scan scan;
    };
    void run();

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Each group's scans in order; the worker serves the group after the last one served.
    std::map<QString, std::deque<Entry>> groups_;
    QString lastGroup_;
    int queued_ = 0;
    QString runningCaller_;
    std::atomic<bool> stopRunning_{false};
    bool stopping_ = false;
    uint64_t ownGroups_ = 0;
    std::thread thread_;  // last: starts after the members above exist
};
