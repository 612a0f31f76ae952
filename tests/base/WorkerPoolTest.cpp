// The shared worker pool: per-worker jobs on fixed threads, one caller at a time, exceptions
// carried back, denormals flushed on request, and dynamic index hand-out with the caller working.

#include "base/WorkerPool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Spins until pred() or ten seconds have passed; returns pred().
template <class Pred>
bool WaitFor(const Pred& pred) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!pred() && Clock::now() < deadline)
        std::this_thread::yield();
    return pred();
}

}  // namespace

// job(w) runs once for every w below n (n held to the pool's size), each time on the same thread,
// never on the caller's, and a different thread per w.
TEST(WorkerPool, RunCallsEachWorkerIndexOnceOnItsOwnThread) {
    WorkerPool pool(4);
    ASSERT_EQ(pool.Size(), 4);
    std::vector<std::thread::id> owner(4);
    pool.Run(4, [&](int w) { owner[size_t(w)] = std::this_thread::get_id(); });
    EXPECT_EQ(std::set<std::thread::id>(owner.begin(), owner.end()).size(), 4u);
    EXPECT_EQ(std::count(owner.begin(), owner.end(), std::this_thread::get_id()), 0);

    struct Case {
        int n;
        int runs;  // workers expected to run
    };
    for (const Case& c : {Case{0, 0}, Case{-3, 0}, Case{1, 1}, Case{3, 3}, Case{4, 4}, Case{9, 4}}) {
        for (int call = 0; call < 20; ++call) {
            std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[4]());
            std::atomic<bool> wrongThread{false};
            pool.Run(c.n, [&](int w) {
                runs[w].fetch_add(1);
                if (owner[size_t(w)] != std::this_thread::get_id())
                    wrongThread = true;
            });
            for (int w = 0; w < 4; ++w)
                ASSERT_EQ(runs[w].load(), w < c.runs ? 1 : 0) << "n " << c.n << ", worker " << w;
            ASSERT_FALSE(wrongThread) << "n " << c.n;
        }
    }

    WorkerPool empty(0);
    bool ran = false;
    empty.Run(3, [&](int) { ran = true; });
    EXPECT_FALSE(ran);
}

// While one caller holds the pool, TryRun refuses without running its job (from outside and from a
// job on its own pool), ParallelFor works on the caller alone, and Run waits its turn.
TEST(WorkerPool, OneCallerAtATime) {
    WorkerPool pool(2);
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> holding{0};
    std::atomic<int> nestedTryRun{-1};
    std::thread holder([&] {
        pool.Run(2, [&](int w) {
            if (w == 0)
                nestedTryRun = pool.TryRun(1, [](int) {}) ? 1 : 0;
            holding.fetch_add(1);
            std::unique_lock lock(mutex);
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        });
    });
    ASSERT_TRUE(WaitFor([&] { return holding.load() == 2; }));

    bool ran = false;
    EXPECT_FALSE(pool.TryRun(2, [&](int) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(nestedTryRun.load(), 0);

    std::set<std::thread::id> threads;
    int covered = 0;
    WorkerPool::ParallelFor(&pool, 50, [&](int) {  // no lock needed: the caller alone runs it
        threads.insert(std::this_thread::get_id());
        ++covered;
    });
    EXPECT_EQ(covered, 50);
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});

    std::atomic<int> waiterRuns{0};
    std::thread waiter([&] { pool.Run(2, [&](int) { waiterRuns.fetch_add(1); }); });
    EXPECT_EQ(waiterRuns.load(), 0);  // the holder's job has not let go yet
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    holder.join();
    waiter.join();
    EXPECT_EQ(waiterRuns.load(), 2);
    EXPECT_TRUE(pool.TryRun(2, [](int) {}));
}

// Several threads calling Run and ParallelFor on one pool at once: each call still gets all of its
// work done exactly once.
TEST(WorkerPool, ConcurrentCallersEachGetTheirWholeJob) {
    WorkerPool pool(3);
    constexpr int kCalls = 200;
    std::vector<std::thread> callers;
    std::atomic<bool> wrong{false};
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int call = 0; call < kCalls; ++call) {
                std::atomic<int> runs{0};
                if (t % 2 == 0) {
                    pool.Run(3, [&](int) { runs.fetch_add(1); });
                    wrong = wrong || runs.load() != 3;
                } else {
                    WorkerPool::ParallelFor(&pool, 17, [&](int) { runs.fetch_add(1); });
                    wrong = wrong || runs.load() != 17;
                }
            }
        });
    }
    for (std::thread& c : callers)
        c.join();
    EXPECT_FALSE(wrong);
}

// The first exception a worker throws reaches the caller after every worker has finished, and the
// pool works on afterwards; the same for ParallelFor, whichever thread threw.
TEST(WorkerPool, ExceptionsReachTheCaller) {
    WorkerPool pool(3);
    for (int thrower = 0; thrower < 3; ++thrower) {
        std::atomic<int> finished{0};
        EXPECT_THROW(pool.Run(3,
                              [&](int w) {
                                  if (w == thrower)
                                      throw std::runtime_error("worker failed");
                                  finished.fetch_add(1);
                              }),
                     std::runtime_error);
        EXPECT_EQ(finished.load(), 2);
    }
    EXPECT_THROW(pool.Run(3, [](int) { throw std::logic_error("all failed"); }), std::logic_error);

    for (int call = 0; call < 50; ++call) {
        std::atomic<int> inside{0};
        EXPECT_THROW(WorkerPool::ParallelFor(&pool, 100,
                                             [&](int i) {
                                                 inside.fetch_add(1);
                                                 if (i == call)
                                                     throw std::range_error("body failed");
                                                 inside.fetch_sub(1);
                                             }),
                     std::range_error);
        EXPECT_EQ(inside.load(), 1);  // every other body had returned before the throw reached us
    }

    std::atomic<int> runs{0};
    pool.Run(3, [&](int) { runs.fetch_add(1); });
    WorkerPool::ParallelFor(&pool, 10, [&](int) { runs.fetch_add(1); });
    EXPECT_EQ(runs.load(), 13);
}

// With Denormals::Flush a worker's results below the smallest normal float become 0 (FTZ) and a
// denormal operand counts as 0 (DAZ); with Keep both stay as IEEE arithmetic gives them.
TEST(WorkerPool, DenormalsFlushedOnlyWhenAsked) {
    struct Seen {
        float product = -1;  // 1e-30 * 1e-10: 1e-40, a denormal
        float passed = -1;   // a denormal operand times 1
    };
    auto measure = [](WorkerPool& pool) {
        std::vector<Seen> seen(size_t(pool.Size()));
        pool.Run(pool.Size(), [&](int w) {
            volatile float small = 1e-30f, smaller = 1e-10f, denormal = 1e-40f, one = 1.0f;
            seen[size_t(w)] = {small * smaller, denormal * one};
        });
        return seen;
    };
    WorkerPool flushed(3, WorkerPool::Denormals::Flush);
    for (const Seen& s : measure(flushed)) {
        EXPECT_EQ(s.product, 0.0f);
        EXPECT_EQ(s.passed, 0.0f);
    }
    WorkerPool kept(3);
    for (const Seen& s : measure(kept)) {
        EXPECT_GT(s.product, 0.0f);
        EXPECT_LT(s.product, 1.2e-38f);
        EXPECT_GT(s.passed, 0.0f);
    }
}

// Every index runs exactly once, on every call, whatever the count and the pool (none, no worker,
// fewer or more workers than indices).
TEST(WorkerPool, ParallelForRunsEveryIndexOnce) {
    WorkerPool none(0), one(1), three(3), eight(8);
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), &none, &one, &three, &eight}) {
        for (int count : {0, 1, 2, 7, 64, 1000}) {
            for (int call = 0; call < 50; ++call) {
                std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[size_t(std::max(count, 1))]());
                std::atomic<int> total{0};
                WorkerPool::ParallelFor(pool, count, [&](int i) {
                    runs[i].fetch_add(1);
                    total.fetch_add(1);
                });
                ASSERT_EQ(total.load(), count) << "count " << count << ", call " << call;
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(runs[i].load(), 1) << "index " << i << " of " << count;
            }
        }
    }
}

// Two indices on a pool of two: the caller takes one and a worker the other, at the same time.
// Every body waits until both have started (or a deadline passes), so a pool that ran everything on
// one thread would end with one thread seen.
TEST(WorkerPool, ParallelForRunsOnTheCallerAndAWorkerAtOnce) {
    WorkerPool pool(2);
    for (int call = 0; call < 20; ++call) {
        std::atomic<int> started{0};
        std::mutex mutex;
        std::vector<std::thread::id> seen;
        WorkerPool::ParallelFor(&pool, 2, [&](int) {
            {
                std::lock_guard lock(mutex);
                seen.push_back(std::this_thread::get_id());
            }
            started.fetch_add(1);
            WaitFor([&] { return started.load() >= 2; });
        });
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_NE(seen[0], seen[1]);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), std::this_thread::get_id()), 1);
    }
    // Never more threads than the pool's size, the caller's included.
    std::mutex mutex;
    std::set<std::thread::id> threads;
    WorkerPool::ParallelFor(&pool, 2000, [&](int) {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_LE(threads.size(), 2u);
}

// The default pool size follows the cores the process may run on, not the machine's: a viewer
// started under taskset (or in a container's cpuset) makes no more workers than it has cores.
TEST(WorkerPool, UsableCoresFollowTheAffinity) {
    std::thread([] {
        cpu_set_t all;
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(WorkerPool::UsableCores(),
                  std::min(CPU_COUNT(&all), int(std::thread::hardware_concurrency())));
        int first = 0;
        while (!CPU_ISSET(first, &all))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(WorkerPool::UsableCores(), 1);
    }).join();
}
