/*
 * Exercises a queue that runs submitted tasks one at a time on its own thread. async enqueues and
 * returns at once; sync enqueues and waits for that task, so every earlier task has also finished.
 * The tests cover order across producers, thread identity, exception handling, draining on
 * destruction and the assertion against sync from the queue's own thread.
 */
#include "base/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(SerialQueue, RunsAsyncTasksInOrderAndSyncAfterThem) {
    SerialQueue queue("order");
    std::vector<int> seen;  // touched only by the queue's thread until sync returns
    for (int i = 0; i < 1000; ++i)
        queue.async([&seen, i] { seen.push_back(i); });
    // Tasks run in order, so when this returns all 1000 have run and seen can be read without a
    // lock.
    queue.sync([&seen] { seen.push_back(-1); });
    ASSERT_EQ(seen.size(), 1001u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(seen[size_t(i)], i);
    EXPECT_EQ(seen.back(), -1);
}

// Tasks from many threads run one at a time, and each thread's tasks keep their order.
TEST(SerialQueue, ManyProducersOneTaskAtATime) {
    constexpr int kThreads = 8;
    constexpr int kTasks = 500;
    SerialQueue queue("many");
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> last(kThreads, -1);
    std::atomic<bool> outOfOrder{false};
    int total = 0;

    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                auto task = [&, t, i] {
                    // A nonzero previous count means another task was still inside. last and total
                    // are plain ints written only by tasks, so any overlap would also show in
                    // their values.
                    if (running.fetch_add(1) != 0)
                        overlapped = true;
                    if (last[size_t(t)] != i - 1)
                        outOfOrder = true;
                    last[size_t(t)] = i;
                    ++total;
                    running.fetch_sub(1);
                };
                // Every 50th task goes through sync, so both paths are mixed and the producer
                // waits there.
                if (i % 50 == 49)
                    queue.sync(task);
                else
                    queue.async(task);
            }
        });
    }
    for (auto& p : producers)
        p.join();
    // After the producers join, this empty task finishes only once all their queued async tasks
    // have run.
    queue.sync([] {});
    EXPECT_EQ(total, kThreads * kTasks);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(outOfOrder);
}

TEST(SerialQueue, KnowsItsOwnThread) {
    SerialQueue queue;
    EXPECT_FALSE(queue.isCurrent());
    bool inside = false;
    queue.sync([&] { inside = queue.isCurrent(); });
    EXPECT_TRUE(inside);
}

TEST(SerialQueue, SyncRethrowsAndAsyncFailureDoesNotStopTheQueue) {
    SerialQueue queue("failing");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    // A failing async task is reported on stderr, prefixed with the queue's name. The capture
    // starts before it is queued, and the sync below makes sure it has run before the capture is
    // read.
    testing::internal::CaptureStderr();
    queue.async([] { throw std::runtime_error("async boom"); });
    bool ran = false;
    queue.sync([&] { ran = true; });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ran);
    EXPECT_NE(log.find("failing: a task failed: async boom"), std::string::npos) << log;
}

TEST(SerialQueue, DestructorRunsWhatIsStillQueued) {
    std::atomic<int> count{0};
    {
        SerialQueue queue;
        // The sleep keeps the 100 counters still queued when the queue is destroyed, so a count of
        // 100 shows the destructor drains them.
        queue.async([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        for (int i = 0; i < 100; ++i)
            queue.async([&] { ++count; });
    }
    EXPECT_EQ(count, 100);
}

TEST(SerialQueueDeathTest, SyncFromItsOwnThreadAsserts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The inner sync would wait for the thread running it, so the queue aborts with a message
    // containing "own thread".
    EXPECT_DEATH(
        {
            SerialQueue queue;
            queue.sync([&] { queue.sync([] {}); });
        },
        "own thread");
}
