// The sky's worker pool: every index runs exactly once, on every call, whatever the count.

#include "sky/SkyWorkers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

TEST(SkyWorkers, EveryIndexRunsOnce) {
    EXPECT_GE(sky::SkyWorkerCount(), 1);
    EXPECT_LE(sky::SkyWorkerCount(), 32);
    for (int count : {0, 1, 2, 7, 64, 1000}) {
        for (int call = 0; call < 50; ++call) {
            std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[std::max(count, 1)]());
            std::atomic<int> total{0};
            sky::SkyParallelFor(count, [&](int i) {
                runs[i].fetch_add(1);
                total.fetch_add(1);
            });
            ASSERT_EQ(total.load(), count) << "count " << count << ", call " << call;
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(runs[i].load(), 1) << "index " << i << " of " << count;
        }
    }
}

TEST(SkyWorkers, BodiesRunOnSeveralThreadsWhenThereAreSome) {
    if (sky::SkyWorkerCount() < 2)
        GTEST_SKIP() << "one worker";
    // Every body waits until two different threads have started one (or a deadline passes), so a
    // pool that ran everything on the caller would end with one thread seen.
    std::atomic<int> started{0};
    std::mutex mutex;
    std::vector<std::thread::id> seen;
    sky::SkyParallelFor(2, [&](int) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(std::this_thread::get_id());
        }
        started.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (started.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
}
