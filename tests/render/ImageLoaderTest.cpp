// The image loader: waiting for decoded files, and giving up the wait on request.

#include "render/ImageLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

// A piece of work that holds the loader until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false;

    void Pass() {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    bool WaitEntered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; });
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

}  // namespace

TEST(ImageLoader, WaitEndsWhenAllWorkHasRun) {
    ImageLoader loader;
    int done = 0;  // written by the loader, read after the wait
    for (int i = 0; i < 3; ++i)
        loader.Post([&](const std::atomic<bool>&) { ++done; });
    EXPECT_TRUE(loader.WaitIdle(nullptr));
    EXPECT_EQ(done, 3);
    EXPECT_TRUE(loader.WaitIdle([] { return true; }));  // idle wins over giving up
}

TEST(ImageLoader, AWaiterGivesUpWhenWokenWithItsConditionSet) {
    ImageLoader loader;
    Gate gate;
    loader.Post([&](const std::atomic<bool>&) { gate.Pass(); });
    ASSERT_TRUE(gate.WaitEntered());

    std::atomic<bool> stop{false};
    auto waiter =
        std::async(std::launch::async, [&] { return loader.WaitIdle([&] { return stop.load(); }); });
    stop = true;
    loader.Wake();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the wait ignored the stop";
    EXPECT_FALSE(waiter.get());

    gate.Open();
    EXPECT_TRUE(loader.WaitIdle(nullptr));
}

TEST(ImageLoader, DestructionSkipsQueuedWorkAndTellsTheRunningOne) {
    Gate entered;
    std::atomic<bool> sawCancel{false};
    std::atomic<int> laterRuns{0};
    {
        ImageLoader loader;
        loader.Post([&](const std::atomic<bool>& cancelled) {
            entered.Open();
            // A long decode that looks at the flag between its steps.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!cancelled && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawCancel = cancelled.load();
        });
        for (int i = 0; i < 5; ++i)
            loader.Post([&](const std::atomic<bool>&) { ++laterRuns; });
        std::unique_lock lock(entered.mutex);
        ASSERT_TRUE(entered.changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered.open; }));
    }
    EXPECT_TRUE(sawCancel.load());
    EXPECT_EQ(laterRuns.load(), 0);
}
