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
    std::atomic<int> done{0};  // counted on the loader's threads, read after the wait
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
        ImageLoader loader(1);  // one thread: the later work stays queued behind the first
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

// A model's files decode side by side: two pieces of work are inside at once, and work that
// posts more (a file's mip levels) is waited for with it.
TEST(ImageLoader, WorkRunsSideBySideAndWhatItPostsIsWaitedFor) {
    ImageLoader loader(2);
    ASSERT_EQ(loader.ThreadCount(), 2);
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool together = false;
    std::atomic<int> followUps{0};
    for (int i = 0; i < 2; ++i)
        loader.Post([&](const std::atomic<bool>&) {
            std::unique_lock lock(mutex);
            ++inside;
            changed.notify_all();
            together = changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside == 2; });
            lock.unlock();
            for (int k = 0; k < 3; ++k)
                loader.Post([&](const std::atomic<bool>&) { ++followUps; });
        });
    EXPECT_TRUE(loader.WaitIdle(nullptr));
    EXPECT_TRUE(together) << "the second piece of work waited for the first";
    EXPECT_EQ(followUps.load(), 6);
}
