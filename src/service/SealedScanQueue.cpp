#include "service/SealedScanQueue.h"

#include <exception>

#include "base/Check.h"
#include "base/Log.h"

SealedScanQueue::SealedScanQueue(std::string name) : name_(std::move(name)), thread_([this] { run(); }) {}

SealedScanQueue::~SealedScanQueue() {
    std::map<QString, std::deque<Entry>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stopRunning_ = true;
        dropped.swap(groups_);
        queued_ = 0;
    }
    wake_.notify_one();
    thread_.join();
    // The dropped scans (and the descriptors they hold) go here, outside the lock.
}

void SealedScanQueue::async(const QString& group, const QString& caller, Scan scan) {
    LR_CHECK(scan, "empty scan");
    {
        std::lock_guard lock(mutex_);
        LR_CHECK(!stopping_, "scan queued on a stopping queue");
        groups_[group].push_back({caller, std::move(scan)});
        ++queued_;
    }
    wake_.notify_one();
}

void SealedScanQueue::async(std::function<void()> task) {
    LR_CHECK(task, "empty task");
    QString group;
    {
        std::lock_guard lock(mutex_);
        // Not a bus name: no caller can share it.
        group = QStringLiteral("task %1").arg(++ownGroups_);
    }
    async(group, QString(), [task = std::move(task)](const std::atomic<bool>&) { task(); });
}

int SealedScanQueue::dropCaller(const QString& caller) {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto it = groups_.begin(); it != groups_.end();) {
            std::deque<Entry>& scans = it->second;
            for (auto s = scans.begin(); s != scans.end();) {
                if (s->caller == caller) {
                    dropped.push_back(std::move(*s));
                    s = scans.erase(s);
                } else {
                    ++s;
                }
            }
            it = scans.empty() ? groups_.erase(it) : std::next(it);
        }
        queued_ -= int(dropped.size());
        if (!caller.isEmpty() && runningCaller_ == caller)
            stopRunning_ = true;
    }
    // The scans, and the descriptors they hold, go here, outside the lock.
    return int(dropped.size());
}

int SealedScanQueue::queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

void SealedScanQueue::run() {
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !groups_.empty(); });
            if (stopping_)
                return;
            // The first group after the one served last, in the map's order, round and round.
            auto it = groups_.upper_bound(lastGroup_);
            if (it == groups_.end())
                it = groups_.begin();
            lastGroup_ = it->first;
            entry = std::move(it->second.front());
            it->second.pop_front();
            if (it->second.empty())
                groups_.erase(it);
            --queued_;
            runningCaller_ = entry.caller;
            stopRunning_ = false;
        }
        try {
            entry.scan(stopRunning_);
        } catch (const std::exception& error) {
            Log("%s: a scan failed: %s", name_.c_str(), error.what());
        } catch (...) {
            Log("%s: a scan failed with an unknown exception", name_.c_str());
        }
        // The scan and what it holds go before the next one starts.
        entry = {};
        std::lock_guard lock(mutex_);
        runningCaller_.clear();
    }
}
