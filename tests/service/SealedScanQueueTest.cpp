// The scan queue's turns between groups of callers, and what a caller that left leaves behind.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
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
        return [&, name](const std::atomic<bool>&) {
            std::lock_guard lock(mutex);
            order += name;
        };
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
    queue.async(QStringLiteral("g"), QStringLiteral(":1.5"), [&](const std::atomic<bool>& stop) {
        started.set_value();
        while (!stop.load())
            std::this_thread::yield();
        stopped = true;
    });
    started.get_future().wait();
    std::atomic<int> ran{0};
    queue.async(QStringLiteral("g"), QStringLiteral(":1.5"),
                [held, &ran](const std::atomic<bool>&) { ++ran; });
    queue.async(QStringLiteral("g"), QStringLiteral(":1.6"), [&ran](const std::atomic<bool>&) { ++ran; });
    held.reset();
    EXPECT_FALSE(watch.expired());

    EXPECT_EQ(queue.dropCaller(QStringLiteral(":1.5")), 1);
    EXPECT_TRUE(watch.expired());
    ASSERT_TRUE(WaitUntil([&] { return stopped.load() && queue.queued() == 0; }));
    // The other caller's scan still runs.
    ASSERT_TRUE(WaitUntil([&] { return ran == 1; }));
    EXPECT_EQ(queue.dropCaller(QStringLiteral(":1.7")), 0);
}
