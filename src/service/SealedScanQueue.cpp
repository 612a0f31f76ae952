/*
 * Runs queued scans on one worker thread, a step at a time, choosing between processes by bytes
 * served and by the waits that failures impose. All shared state (the process map, the queued
 * count, the running scan's connection and stop flag, the stopping mark) is guarded by mutex_;
 * callers change it under the lock and then notify wake_. run takes an entry under the lock, calls
 * its step with the lock released, then retakes the lock to charge the bytes and either requeue
 * the entry or record its outcome.
 */
#include "service/SealedScanQueue.h"

#include <algorithm>
#include <exception>

#include "base/Check.h"
#include "base/Log.h"

namespace {

// Past this many failures the wait stays at its longest anyway.
constexpr int kMostFailures = 16;

}  // namespace

// The whole check runs in the first step and reports no bytes, so its process is charged
// leastPieceCost for it.
SealedScanQueue::Scan SealedScanQueue::Whole(std::function<Outcome(const std::atomic<bool>& stop)> scan) {
    return [scan = std::move(scan)](size_t, const std::atomic<bool>& stop) { return Step{0, scan(stop)}; };
}

SealedScanQueue::Outcome SealedScanQueue::OutcomeOf(const QString& error) {
    if (error.isEmpty())
        return Outcome::Passed;
    return error == QLatin1String(kScanStopped) ? Outcome::Stopped : Outcome::Failed;
}

// For example, 3 and Failed give 4, never above 16; 5 and Passed give 2; 1 and Passed give 0;
// Stopped leaves the count as it was.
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

// With the default penalty (100 ms, factor 4, 60 s), 3 failures and 50 ms owed give 150 ms, then
// 600 ms, then 2.4 s. The debt is capped before the sum, and the loop stops once the longest wait
// is reached.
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

SealedScanQueue::SealedScanQueue(std::string name, const ScanLimits& limits, int remembered)
    : name_(std::move(name)), limits_(limits), remembered_(size_t(remembered)), thread_([this] { run(); }) {}

// stopping_ makes the worker return at its next check under the lock. The running scan's flag
// makes it finish at its next step, and join waits for that step.
SealedScanQueue::~SealedScanQueue() {
    Processes dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (runningStop_)
            *runningStop_ = true;
        dropped.swap(processes_);
        queued_ = 0;
    }
    wake_.notify_one();
    thread_.join();
    // The dropped scans (and the descriptors they hold) go here, outside the lock.
}

void SealedScanQueue::async(const QString& process, const QString& connection, Scan scan) {
    LR_CHECK(scan, "empty scan");
    {
        std::lock_guard lock(mutex_);
        LR_CHECK(!stopping_, "scan queued on a stopping queue");
        // A new process starts at served 0. For example, with idleCredit at 256 MiB, now_ at 1 GiB
        // and an idle process at 100 MiB, the lines below move it to 768 MiB; the subtraction runs
        // only when served plus credit is below now_, so it cannot wrap.
        Process& p = processes_[process.toStdString()];
        // Back after a pause: no further behind the others than the credit.
        if (p.scans.empty() && p.served + limits_.idleCredit < now_)
            p.served = now_ - limits_.idleCredit;
        p.scans.push_back({connection.toStdString(), std::move(scan)});
        ++queued_;
    }
    wake_.notify_one();
}

// Each task gets a fresh process name, so it never queues behind another process's scans and
// always reports Passed.
void SealedScanQueue::async(std::function<void()> task) {
    LR_CHECK(task, "empty task");
    QString process;
    {
        std::lock_guard lock(mutex_);
        // Not a process key that a caller can have.
        process = QStringLiteral("task %1").arg(++ownProcesses_);
    }
    async(process, QString(), Whole([task = std::move(task)](const std::atomic<bool>&) {
              task();
              return Outcome::Passed;
          }));
}

// The entry running a step has already left its deque, so it is not counted here; it is only told
// to stop, and only for a non-empty connection name.
int SealedScanQueue::dropCaller(const QString& connectionName) {
    const std::string connection = connectionName.toStdString();
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, p] : processes_)
            for (auto s = p.scans.begin(); s != p.scans.end();) {
                if (s->connection == connection) {
                    dropped.push_back(std::move(*s));
                    s = p.scans.erase(s);
                } else {
                    ++s;
                }
            }
        queued_ -= int(dropped.size());
        if (!connection.empty() && runningConnection_ == connection && runningStop_)
            *runningStop_ = true;
    }
    // The scans, and the descriptors they hold, go here, outside the lock.
    return int(dropped.size());
}

int SealedScanQueue::queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

int SealedScanQueue::failuresOf(const QString& process) const {
    std::lock_guard lock(mutex_);
    auto it = processes_.find(process.toStdString());
    return it == processes_.end() ? 0 : it->second.failures;
}

// Waking the worker makes it recompute every next turn under the new penalty.
void SealedScanQueue::setLimits(const ScanLimits& limits, int remembered) {
    {
        std::lock_guard lock(mutex_);
        limits_ = limits;
        remembered_ = size_t(remembered);
    }
    wake_.notify_one();
}

SealedScanQueue::Clock::time_point SealedScanQueue::nextTurn(const Process& p) const {
    return p.lastEnd + WaitAfterFailure(p.failures, p.owed, limits_.failurePenalty);
}

// One full lap of the map. A process still waiting is skipped however few bytes it has; its turn
// only lowers *wake. Because the comparison is strict, the first process met in the lap wins among
// equals: with A, B and C equal and B served last, C wins.
SealedScanQueue::Processes::iterator SealedScanQueue::nextProcess(Clock::time_point now,
                                                                  Clock::time_point* wake) {
    *wake = Clock::time_point::max();
    if (processes_.empty())
        return processes_.end();
    // Round and round from the one after the process served last, so that equals take turns.
    auto start = processes_.upper_bound(lastProcess_);
    if (start == processes_.end())
        start = processes_.begin();
    auto best = processes_.end();
    auto it = start;
    do {
        const Process& p = it->second;
        if (!p.scans.empty()) {
            const Clock::time_point turn = nextTurn(p);
            if (turn > now)
                *wake = std::min(*wake, turn);
            else if (best == processes_.end() || p.served < best->second.served)
                best = it;
        }
        if (++it == processes_.end())
            it = processes_.begin();
    } while (it != start);
    return best;
}

// Stopped, or Passed with failures left, keeps no debt but restarts the wait from now. For Failed,
// a 20 ms scan while two other processes failed within the longest wait owes 3 × 20 ms = 60 ms.
void SealedScanQueue::recordOutcome(Process& p, Outcome outcome, Clock::duration scanTime,
                                    Clock::time_point now) {
    const int failures = FailuresAfter(p.failures, outcome);
    if (failures == 0) {
        p.failures = 0;
        p.owed = {};
        return;
    }
    Clock::duration owed{};
    if (outcome == Outcome::Failed) {
        // Its own failure and those of the other processes that failed within the longest wait.
        const auto failing = std::count_if(processes_.begin(), processes_.end(), [&](const auto& q) {
            return &q.second == &p ||
                   (q.second.failures > 0 && now - q.second.lastEnd < limits_.failurePenalty.longest);
        });
        owed = scanTime * failing;
    }
    // A passed scan leaves the wait that the remaining failures make, shorter.
    p.failures = failures;
    p.lastEnd = now;
    p.owed = owed;
}

// Called only when the process just served has no scans left. A process with failures stays until
// the map exceeds remembered_ and its wait has ended.
void SealedScanQueue::trim() {
    const Clock::time_point now = Clock::now();
    const bool over = processes_.size() > remembered_;
    std::erase_if(processes_, [&](const auto& entry) {
        const Process& p = entry.second;
        if (!p.scans.empty())
            return false;
        // One that would start from the credit line anyway is the same as a new one; past the
        // remembered number, those whose waits are over go too.
        if (p.failures == 0)
            return over || p.served + limits_.idleCredit <= now_;
        return over && nextTurn(p) <= now;
    });
}

void SealedScanQueue::run() {
    for (;;) {
        Entry entry;
        std::string process;
        size_t piece = 0;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (stopping_)
                    return;
                Clock::time_point wake;
                auto it = nextProcess(Clock::now(), &wake);
                if (it != processes_.end()) {
                    process = lastProcess_ = it->first;
                    // now_ only moves forward, so a process whose served bytes lag behind does not
                    // pull the scale back.
                    now_ = std::max(now_, it->second.served);
                    entry = std::move(it->second.scans.front());
                    it->second.scans.pop_front();
                    break;
                }
                if (wake == Clock::time_point::max())
                    wake_.wait(lock);
                else
                    wake_.wait_until(lock, wake);
            }
            --queued_;
            runningConnection_ = entry.connection;
            // The flag lives on the heap behind the entry's unique_ptr, so this pointer stays
            // valid while the entry is moved.
            runningStop_ = entry.stop.get();
            piece = limits_.pieceBytes;
        }
        const Clock::time_point started = Clock::now();
        Step step;
        try {
            step = entry.scan(piece, *entry.stop);
            // A scan told to stop finishes at its next step: that is taken at once.
            while (!step.finished && entry.stop->load())
                step = entry.scan(piece, *entry.stop);
        } catch (const std::exception& error) {
            Log("%s: a scan failed: %s", name_.c_str(), error.what());
            // An exception counts as Stopped: the process's failures stay as they were, and the
            // entry is finished.
            step = {0, Outcome::Stopped};
        } catch (...) {
            Log("%s: a scan failed with an unknown exception", name_.c_str());
            step = {0, Outcome::Stopped};
        }
        const Clock::time_point ended = Clock::now();
        Entry finished;
        {
            std::lock_guard lock(mutex_);
            runningConnection_.clear();
            runningStop_ = nullptr;
            if (stopping_)
                return;  // entry goes with this frame
            Process& p = processes_[process];
            // A step that read 8 KiB, or one that reported 0, is charged 64 KiB by default.
            p.served += std::max(step.bytes, limits_.leastPieceCost);
            // Summed over the steps, so that a failed scan owes its whole reading time.
            entry.spent += ended - started;
            if (step.finished) {
                recordOutcome(p, *step.finished, entry.spent, ended);
                finished = std::move(entry);
                if (p.scans.empty())
                    trim();
            } else {
                // Putting the entry back at the front keeps the process's scans in order; queued_
                // was lowered when the entry was taken.
                p.scans.push_front(std::move(entry));
                ++queued_;
            }
        }
        // The finished scan and what it holds go before the next step starts, outside the lock.
    }
}
