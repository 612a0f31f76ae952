// The decode pool and each owner's loader on it: waiting for decoded files, giving up the wait, and
// an owner that goes without waiting for its work.

#include "../support/AddressSpaceCap.h"
#include "render/ImageLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <string>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// A piece of work that holds a pool thread until the test lets it go.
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
    DecodePool pool(2);
    const auto loader = ImageLoader::Create(pool);
    std::atomic<int> done{0};  // counted on the pool's threads, read after the wait
    for (int i = 0; i < 3; ++i)
        loader->Post([&](const std::atomic<bool>&) { ++done; });
    EXPECT_TRUE(loader->WaitIdle(nullptr));
    EXPECT_EQ(done, 3);
    EXPECT_TRUE(loader->WaitIdle([] { return true; }));  // idle wins over giving up
}

// A waiter gives up once its condition holds, whether or not anyone wakes it.
TEST(ImageLoader, AWaiterGivesUpOnItsCondition) {
    DecodePool pool(1);
    const auto loader = ImageLoader::Create(pool);
    Gate gate;
    loader->Post([&](const std::atomic<bool>&) { gate.Pass(); });
    ASSERT_TRUE(gate.WaitEntered());

    for (const bool wake : {true, false}) {
        std::atomic<bool> stop{false};
        auto waiter =
            std::async(std::launch::async, [&] { return loader->WaitIdle([&] { return stop.load(); }); });
        stop = true;
        if (wake)
            loader->Wake();
        ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the wait ignored the stop" << (wake ? " it was woken for" : " that nobody announced");
        EXPECT_FALSE(waiter.get());
    }

    gate.Open();
    EXPECT_TRUE(loader->WaitIdle(nullptr));
}

// An owner that goes cancels its loader: nothing waits for the running work, which sees the flag;
// its queued work never runs; another owner's work on the same pool is not touched.
TEST(ImageLoader, CancelWaitsForNothingAndDropsOnlyItsOwnWork) {
    DecodePool pool(1);  // one thread: the later work stays queued behind the first
    const auto going = ImageLoader::Create(pool);
    const auto staying = ImageLoader::Create(pool);
    Gate gate;
    std::atomic<bool> sawCancel{false};
    std::atomic<int> droppedRuns{0}, keptRuns{0};
    going->Post([&](const std::atomic<bool>& cancelled) {
        gate.Pass();
        sawCancel = cancelled.load();
    });
    for (int i = 0; i < 5; ++i) {
        going->Post([&](const std::atomic<bool>&) { ++droppedRuns; });
        staying->Post([&](const std::atomic<bool>&) { ++keptRuns; });
    }
    ASSERT_TRUE(gate.WaitEntered());

    going->Cancel();  // returns while the first piece still runs: the gate is shut
    EXPECT_TRUE(going->Cancelled());
    going->Post([&](const std::atomic<bool>&) { ++droppedRuns; });
    gate.Open();

    EXPECT_TRUE(staying->WaitIdle(nullptr));
    EXPECT_TRUE(going->WaitIdle(nullptr));
    EXPECT_TRUE(sawCancel.load());
    EXPECT_EQ(droppedRuns.load(), 0);
    EXPECT_EQ(keptRuns.load(), 5);
}

// The threads take work in turn: from each process with work, then within a process from each of
// its owners, so that one model's many files, or one process's many models, cannot hold back
// another's first file behind theirs.
TEST(ImageLoader, WorkIsTakenFromProcessesAndTheirOwnersInTurn) {
    DecodePool pool(1);
    const auto gateOwner = ImageLoader::Create(pool, 3);
    const auto a = ImageLoader::Create(pool, 1), a2 = ImageLoader::Create(pool, 1);
    const auto b = ImageLoader::Create(pool, 2);
    Gate gate;
    gateOwner->Post([&](const std::atomic<bool>&) { gate.Pass(); });
    ASSERT_TRUE(gate.WaitEntered());
    std::mutex mutex;
    std::string order;  // appended on the pool's one thread, read after the waits
    const auto post = [&](ImageLoader& owner, const std::string& name) {
        owner.Post([&, name](const std::atomic<bool>&) {
            std::lock_guard lock(mutex);
            order += name + " ";
        });
    };
    for (int i = 1; i <= 4; ++i)
        post(*a, "a" + std::to_string(i));
    for (int i = 1; i <= 3; ++i)
        post(*a2, "A" + std::to_string(i));
    post(*b, "b1");
    post(*b, "b2");
    gate.Open();
    for (const auto* owner : {&a, &a2, &b})
        EXPECT_TRUE((*owner)->WaitIdle(nullptr));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, "a1 b1 A1 b2 a2 A2 a3 A3 a4 ");
}

// Work runs side by side on the pool's threads, which start only as work comes and never pass
// the pool's size; work that posts more (a file's mip levels) is waited for with it.
TEST(ImageLoader, ThreadsStartOnNeedAndWorkRunsSideBySide) {
    DecodePool pool(2);
    EXPECT_EQ(pool.ThreadCount(), 0) << "a pool that decoded nothing holds no thread";
    const auto loader = ImageLoader::Create(pool);
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool together = false;
    std::atomic<int> followUps{0};
    for (int i = 0; i < 3; ++i)
        loader->Post([&](const std::atomic<bool>&) {
            std::unique_lock lock(mutex);
            ++inside;
            changed.notify_all();
            together = changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= 2; });
            lock.unlock();
            for (int k = 0; k < 3; ++k)
                loader->PostNext([&](const std::atomic<bool>&) { ++followUps; });
        });
    EXPECT_TRUE(loader->WaitIdle(nullptr));
    EXPECT_TRUE(together) << "the second piece of work waited for the first";
    EXPECT_EQ(followUps.load(), 9);
    EXPECT_EQ(pool.ThreadCount(), 2);
}

// The process's pool is sized by the cores this process may run on, at most kMaxThreads.
TEST(ImageLoader, TheSharedPoolFollowsTheUsableCores) {
    const int cores = int(std::thread::hardware_concurrency());
    const int usable = DecodePool::Shared().MaxThreads();
    EXPECT_GE(usable, 1);
    EXPECT_LE(usable, DecodePool::kMaxThreads);
    if (cores > 0)
        EXPECT_LE(usable, cores);
}

// Out of threads before the pool has any, a post throws and leaves nothing counted, so that the
// owner's wait ends; once a thread can start, posting works again. In a child process, whose
// address space is capped below a thread's stack.
namespace {
[[noreturn]] void PostWithoutThreads() {
    DecodePool pool(1);
    const auto loader = ImageLoader::Create(pool);
    std::atomic<int> runs{0};
    bool threw = false;
    {
        const AddressSpaceCap cap(1024);
        try {
            loader->Post([&](const std::atomic<bool>&) { ++runs; });
        } catch (const std::system_error&) {
            threw = true;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const bool idle =
        loader->WaitIdle([&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(2); });
    loader->Post([&](const std::atomic<bool>&) { ++runs; });
    const bool ranLater = loader->WaitIdle(nullptr) && runs == 1;
    std::fprintf(stderr, "threw %d, idle %d, ran later %d\n", int(threw), int(idle), int(ranLater));
    std::_Exit(threw && idle && ranLater ? 0 : 1);
}
}  // namespace

TEST(ImageLoaderDeathTest, APostThatFindsNoThreadLeavesNothingPending) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(PostWithoutThreads(), testing::ExitedWithCode(0), "");
}
