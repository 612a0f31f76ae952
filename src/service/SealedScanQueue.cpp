#include "service/SealedScanQueue.h"

#include <algorithm>
#include <exception>

#include "base/Check.h"
#include "base/Log.h"

namespace {

// Groups whose standing is remembered; unique names are never reused, so past waits can go.
constexpr size_t kRememberedStandings = 4096;
// Past this many failures the wait stays at its longest anyway.
constexpr int kMostFailures = 16;

}  // namespace

int SealedScanQueue::FailuresAfter(int failures, Outcome outcome) {
    switch (outcome) {
        case Outcome::Failed:
            return std::min(failures + 1, kMostFailures);
        case Outcome::Passed:
            return failures / 2;
        case Outcome::Stopped:
            break;
    }
    return failures;
}

SealedScanQueue::Clock::duration SealedScanQueue::WaitAfterFailure(int failures, Clock::duration owed,
                                                                   const FailurePenalty& penalty) {
    if (failures <= 0)
        return Clock::duration::zero();
    const Clock::duration longest = penalty.longest;
    Clock::duration wait = std::min(owed, longest) + penalty.first;
    for (int i = 1; i < failures && wait < longest; ++i)
        wait *= penalty.factor;
    return std::min(wait, longest);
}

SealedScanQueue::SealedScanQueue(std::string name, FailurePenalty penalty)
    : name_(std::move(name)), penalty_(penalty), thread_([this] { run(); }) {}

SealedScanQueue::~SealedScanQueue() {
    std::map<std::string, std::deque<Entry>> dropped;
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
        groups_[group.toStdString()].push_back({caller.toStdString(), std::move(scan)});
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
    async(group, QString(), [task = std::move(task)](const std::atomic<bool>&) {
        task();
        return Outcome::Passed;
    });
}

int SealedScanQueue::dropCaller(const QString& callerName) {
    const std::string caller = callerName.toStdString();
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
        if (!caller.empty() && runningCaller_ == caller)
            stopRunning_ = true;
    }
    // The scans, and the descriptors they hold, go here, outside the lock.
    return int(dropped.size());
}

int SealedScanQueue::queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

int SealedScanQueue::failuresOf(const QString& group) const {
    std::lock_guard lock(mutex_);
    auto it = standings_.find(group.toStdString());
    return it == standings_.end() ? 0 : it->second.failures;
}

void SealedScanQueue::setFailurePenalty(const FailurePenalty& penalty) {
    {
        std::lock_guard lock(mutex_);
        penalty_ = penalty;
    }
    wake_.notify_one();
}

SealedScanQueue::Clock::time_point SealedScanQueue::nextTurn(const Standing& standing) const {
    return standing.lastEnd + WaitAfterFailure(standing.failures, standing.owed, penalty_);
}

std::map<std::string, std::deque<SealedScanQueue::Entry>>::iterator
SealedScanQueue::nextGroup(Clock::time_point now, Clock::time_point* wake) {
    *wake = Clock::time_point::max();
    if (groups_.empty())
        return groups_.end();
    // The first group after the one served last, in the map's order, round and round, skipping
    // those still waiting after a failure.
    auto start = groups_.upper_bound(lastGroup_);
    if (start == groups_.end())
        start = groups_.begin();
    auto it = start;
    do {
        auto standing = standings_.find(it->first);
        if (standing == standings_.end())
            return it;
        const Clock::time_point turn = nextTurn(standing->second);
        if (turn <= now)
            return it;
        *wake = std::min(*wake, turn);
        if (++it == groups_.end())
            it = groups_.begin();
    } while (it != start);
    return groups_.end();
}

void SealedScanQueue::recordOutcome(const std::string& group, Outcome outcome, Clock::duration scanTime) {
    auto it = standings_.find(group);
    const int failures = FailuresAfter(it == standings_.end() ? 0 : it->second.failures, outcome);
    if (failures == 0) {
        if (it != standings_.end())
            standings_.erase(it);
        return;
    }
    const Clock::time_point now = Clock::now();
    if (it == standings_.end()) {
        if (standings_.size() >= kRememberedStandings)
            std::erase_if(standings_, [&](const auto& s) { return nextTurn(s.second) <= now; });
        it = standings_.emplace(group, Standing{}).first;
    }
    Clock::duration owed{};
    if (outcome == Outcome::Failed) {
        // Its own failure and those of the other groups that failed within the longest wait.
        const auto failing = std::count_if(standings_.begin(), standings_.end(), [&](const auto& s) {
            return &s.second == &it->second || now - s.second.lastEnd < penalty_.longest;
        });
        owed = scanTime * failing;
    }
    // A passed scan leaves the wait that the remaining failures make, shorter.
    it->second = {failures, now, owed};
}

void SealedScanQueue::run() {
    for (;;) {
        Entry entry;
        std::string group;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (stopping_)
                    return;
                Clock::time_point wake;
                auto it = nextGroup(Clock::now(), &wake);
                if (it != groups_.end()) {
                    group = lastGroup_ = it->first;
                    entry = std::move(it->second.front());
                    it->second.pop_front();
                    if (it->second.empty())
                        groups_.erase(it);
                    break;
                }
                if (wake == Clock::time_point::max())
                    wake_.wait(lock);
                else
                    wake_.wait_until(lock, wake);
            }
            --queued_;
            runningCaller_ = entry.caller;
            stopRunning_ = false;
        }
        const Clock::time_point started = Clock::now();
        Outcome outcome = Outcome::Stopped;
        try {
            outcome = entry.scan(stopRunning_);
        } catch (const std::exception& error) {
            Log("%s: a scan failed: %s", name_.c_str(), error.what());
        } catch (...) {
            Log("%s: a scan failed with an unknown exception", name_.c_str());
        }
        const Clock::duration scanTime = Clock::now() - started;
        // The scan and what it holds go before the next one starts.
        entry = {};
        std::lock_guard lock(mutex_);
        runningCaller_.clear();
        recordOutcome(group, outcome, scanTime);
    }
}
