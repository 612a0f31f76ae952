// The scan queue's turns between groups of callers, and what a caller that left leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Waits.h"
#include "service/SealedScanQueue.h"

namespace {

// Holds the queue's worker until the test lets it go.
struct Gate {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    bool open = false;
    void letGo() {
        if (!std::exchange(open, true))
            gate.set_value();
    }
    ~Gate() { letGo(); }
};

}  // namespace

TEST(SealedScanQueue, GroupsTakeTurnsWhateverTheirQueuesHold) {
    EnsureCoreApplication();
    std::mutex mutex;
    std::string order;
    SealedScanQueue queue("test-scans");
    Gate gate;
    queue.async([opened = gate.opened] { opened.wait(); });
    ASSERT_TRUE(WaitUntil([&] { return queue.queued() == 0; }));  // the worker is held
    auto scan = [&](char name) {
        return SealedScanQueue::Whole([&, name](const std::atomic<bool>&) {
            std::lock_guard lock(mutex);
            order += name;
            return SealedScanQueue::Outcome::Passed;
        });
    };
    // One process's six connections queue a scan each before a bystander's three.
    for (int i = 0; i < 6; ++i)
        queue.async(QStringLiteral("hostile"), QStringLiteral(":1.%1").arg(10 + i), scan('H'));
    for (int i = 0; i < 3; ++i)
        queue.async(QStringLiteral("bystander"), QStringLiteral(":1.2"), scan('B'));
    EXPECT_EQ(queue.queued(), 9);
    gate.letGo();
    ASSERT_TRUE(WaitUntil([&] {
        return queue.queued() == 0 && [&] {
            std::lock_guard lock(mutex);
            return order.size() == 9;
        }();
    }));
    // Turns alternate while both groups have scans; the rest of the large group comes last.
    EXPECT_TRUE(order == "BHBHBHHHH" || order == "HBHBHBHHH") << order;
}

TEST(SealedScanQueue, ACallerThatLeftHasItsScansDroppedAndItsRunningScanStopped) {
    EnsureCoreApplication();
    SealedScanQueue queue("test-scans");
    // What a queued scan holds (its descriptors) goes when it is dropped.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::promise<void> started;
    std::atomic<bool> stopped{false};
    queue.async(QStringLiteral("g"), QStringLiteral(":1.5"),
                SealedScanQueue::Whole([&](const std::atomic<bool>& stop) {
                    started.set_value();
                    while (!stop.load())
                        std::this_thread::yield();
                    stopped = true;
                    return SealedScanQueue::Outcome::Stopped;
                }));
    started.get_future().wait();
    std::atomic<int> ran{0};
    queue.async(QStringLiteral("g"), QStringLiteral(":1.5"),
                SealedScanQueue::Whole([held, &ran](const std::atomic<bool>&) {
                    ++ran;
                    return SealedScanQueue::Outcome::Passed;
                }));
    queue.async(QStringLiteral("g"), QStringLiteral(":1.6"),
                SealedScanQueue::Whole([&ran](const std::atomic<bool>&) {
                    ++ran;
                    return SealedScanQueue::Outcome::Passed;
                }));
    held.reset();
    EXPECT_FALSE(watch.expired());

    EXPECT_EQ(queue.dropCaller(QStringLiteral(":1.5")), 1);
    EXPECT_TRUE(watch.expired());
    ASSERT_TRUE(WaitUntil([&] { return stopped.load() && queue.queued() == 0; }));
    // The other caller's scan still runs.
    ASSERT_TRUE(WaitUntil([&] { return ran == 1; }));
    EXPECT_EQ(queue.dropCaller(QStringLiteral(":1.7")), 0);
}

// A group's wait after failures, worked out by hand: the failed scan's time plus the first wait,
// four times longer for each further failure, at most the longest; failures halve as scans pass.
TEST(SealedScanQueue, FailuresLengthenAGroupsWaitAndPassedScansShortenIt) {
    using namespace std::chrono_literals;
    using Q = SealedScanQueue;
    const Q::FailurePenalty penalty{100ms, 4, 30s};
    const struct {
        int failures;
        std::chrono::milliseconds scan, wait;
    } waits[] = {
        {0, 5ms, 0ms},     {1, 5ms, 105ms}, {2, 5ms, 420ms},  {3, 5ms, 1680ms},
        {5, 0ms, 25600ms}, {6, 5ms, 30s},   {16, 3600s, 30s},
    };
    for (const auto& w : waits)
        EXPECT_EQ(Q::WaitAfterFailure(w.failures, w.scan, penalty), w.wait) << w.failures;
    const struct {
        int failures;
        Q::Outcome outcome;
        int after;
    } steps[] = {
        {0, Q::Outcome::Failed, 1}, {3, Q::Outcome::Failed, 4}, {16, Q::Outcome::Failed, 16},
        {5, Q::Outcome::Passed, 2}, {1, Q::Outcome::Passed, 0}, {4, Q::Outcome::Stopped, 4},
    };
    for (const auto& s : steps)
        EXPECT_EQ(Q::FailuresAfter(s.failures, s.outcome), s.after) << s.failures;
}

// A process whose scan failed waits for its next turn even while the queue has nothing else to do:
// a scan of another process queued after its next one goes first. Once the wait is lifted, its scan
// passes and its failures go back.
TEST(SealedScanQueue, AGroupWhoseScanFailedWaitsWhileOthersGoFirst) {
    EnsureCoreApplication();
    using namespace std::chrono_literals;
    SealedScanQueue queue("test-scans", {.failurePenalty = {1h, 4, 2h}});
    std::mutex mutex;
    std::string order;
    auto scan = [&](char name, SealedScanQueue::Outcome outcome) {
        return SealedScanQueue::Whole([&, name, outcome](const std::atomic<bool>&) {
            std::lock_guard lock(mutex);
            order += name;
            return outcome;
        });
    };
    auto ran = [&] {
        std::lock_guard lock(mutex);
        return order;
    };
    queue.async(QStringLiteral("hostile"), QStringLiteral(":1.3"),
                scan('F', SealedScanQueue::Outcome::Failed));
    ASSERT_TRUE(WaitUntil([&] { return queue.failuresOf(QStringLiteral("hostile")) == 1; }));
    queue.async(QStringLiteral("hostile"), QStringLiteral(":1.3"),
                scan('h', SealedScanQueue::Outcome::Passed));
    queue.async(QStringLiteral("plugin"), QStringLiteral(":1.4"),
                scan('P', SealedScanQueue::Outcome::Passed));
    queue.async(QStringLiteral("plugin"), QStringLiteral(":1.4"),
                scan('P', SealedScanQueue::Outcome::Passed));
    ASSERT_TRUE(WaitUntil([&] { return ran() == "FPP"; })) << ran();
    EXPECT_EQ(queue.queued(), 1);

    queue.setLimits({.failurePenalty = {0ms, 1, 0ms}}, 4096);
    ASSERT_TRUE(WaitUntil([&] {
        return ran() == "FPPh" && queue.failuresOf(QStringLiteral("hostile")) == 0;
    })) << ran();
}

namespace {

using Outcome = SealedScanQueue::Outcome;

// The names of the steps that the queue's worker ran, in order.
struct StepLog {
    std::mutex mutex;
    std::string order;

    void add(char name) {
        std::lock_guard lock(mutex);
        order += name;
    }
    std::string text() {
        std::lock_guard lock(mutex);
        return order;
    }
    // A scan of `pieces` pieces of `bytes` each, logged as `name`, ending with `outcome`; with
    // pieces < 0 it goes on until `*done`. Each piece takes a little while, as reading does.
    SealedScanQueue::Scan scan(char name, int pieces, size_t bytes, Outcome outcome = Outcome::Passed,
                               const std::atomic<bool>* done = nullptr) {
        auto left = std::make_shared<int>(pieces);
        return [this, name, left, bytes, outcome, done](size_t, const std::atomic<bool>&) {
            add(name);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            const bool last = done ? done->load() : --*left == 0;
            return SealedScanQueue::Step{bytes, last ? std::optional<Outcome>(outcome) : std::nullopt};
        };
    }
};

constexpr size_t kMiB = size_t(1) << 20;

}  // namespace

// Processes are served by the bytes read for them, whether their scans pass or fail: one whose
// scans are four pieces long gets a piece for each of another's one-piece scans. Turns by scan
// used to give it four.
TEST(SealedScanQueue, ProcessesTakeTurnsByBytesWhetherTheirScansPassOrFail) {
    EnsureCoreApplication();
    ScanLimits limits;
    limits.pieceBytes = kMiB;
    limits.failurePenalty = {std::chrono::milliseconds(0), 1, std::chrono::milliseconds(0)};
    SealedScanQueue queue("test-scans", limits);
    StepLog log;
    Gate gate;
    queue.async([opened = gate.opened] { opened.wait(); });
    ASSERT_TRUE(WaitUntil([&] { return queue.queued() == 0; }));  // the worker is held
    for (int i = 0; i < 10; ++i)
        queue.async(QStringLiteral("long"), QStringLiteral(":1.3"), log.scan('L', 4, kMiB));
    for (int i = 0; i < 40; ++i)
        queue.async(QStringLiteral("failing"), QStringLiteral(":1.4"),
                    log.scan('f', 1, kMiB, Outcome::Failed));
    gate.letGo();
    ASSERT_TRUE(WaitUntil([&] { return log.text().size() == 80; })) << log.text();
    const std::string order = log.text();
    int balance = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        balance += order[i] == 'L' ? 1 : -1;
        EXPECT_LE(std::abs(balance), 1) << "after " << i + 1 << " pieces: " << order;
    }
}

// However many processes keep large scans going, a small scan queued meanwhile waits for the piece
// under way only: it is read next.
TEST(SealedScanQueue, ASmallScanWaitsForThePieceUnderWayOnly) {
    EnsureCoreApplication();
    ScanLimits limits;
    limits.pieceBytes = kMiB;
    SealedScanQueue queue("test-scans", limits);
    StepLog log;
    std::atomic<bool> done{false};
    const std::string large = "ABCDEFGHIJKLMNOP";
    for (char name : large)
        queue.async(QStringLiteral("process %1").arg(name), QStringLiteral(":1.%1").arg(int(name)),
                    log.scan(name, -1, kMiB, Outcome::Passed, &done));
    ASSERT_TRUE(WaitUntil([&] { return log.text().size() >= 8 * large.size(); }));
    log.add('|');
    queue.async(QStringLiteral("upload"), QStringLiteral(":1.99"), log.scan('u', 1, kMiB / 4));
    ASSERT_TRUE(WaitUntil([&] { return log.text().find('u') != std::string::npos; }));
    done = true;
    ASSERT_TRUE(WaitUntil([&] { return queue.queued() == 0; }));
    const std::string order = log.text();
    const size_t mark = order.find('|'), upload = order.find('u');
    EXPECT_LE(upload - mark - 1, 1u) << order.substr(mark > 40 ? mark - 40 : 0, 80);
    // The large ones took turns all along: no two of them apart by more than a piece before the
    // upload came.
    std::map<char, int> pieces;
    for (size_t i = 0; i < mark; ++i)
        ++pieces[order[i]];
    const auto [least, most] = std::minmax_element(
        pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_LE(most->second - least->second, 1) << order.substr(0, mark);
}

// A process that comes back after a pause starts at most the credit behind the least served of the
// others: with a credit of four pieces it gets five in a row (the last one levels it with the
// other), then they take turns.
TEST(SealedScanQueue, AProcessBackFromAPauseIsServedItsCreditFirst) {
    EnsureCoreApplication();
    ScanLimits limits;
    limits.pieceBytes = kMiB;
    limits.idleCredit = 4 * kMiB;
    SealedScanQueue queue("test-scans", limits);
    StepLog log;
    std::atomic<bool> done{false};
    queue.async(QStringLiteral("a"), QStringLiteral(":1.3"), log.scan('a', -1, kMiB, Outcome::Passed, &done));
    ASSERT_TRUE(WaitUntil([&] { return log.text().size() >= 20; }));
    log.add('|');
    queue.async(QStringLiteral("b"), QStringLiteral(":1.4"), log.scan('b', 12, kMiB));
    ASSERT_TRUE(WaitUntil([&] {
        const std::string order = log.text();
        return std::count(order.begin(), order.end(), 'b') == 12;
    }));
    done = true;
    ASSERT_TRUE(WaitUntil([&] { return queue.queued() == 0; }));
    const std::string order = log.text();
    std::string after = order.substr(order.find('|') + 1);
    // The piece under way when b came may be logged after the mark.
    if (!after.empty() && after[0] == 'a')
        after.erase(0, 1);
    EXPECT_EQ(after.substr(0, 19), "bbbbb"
                                   "ababababababab")
        << after;
}
