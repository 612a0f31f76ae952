/*
 * Runs jobs on a set of threads started once. RunLocked publishes the job pointer and bumps a
 * generation counter. Each worker in Loop wakes on the new generation and runs the job if its
 * index is below active_. The last worker to finish signals the caller, which stays blocked until
 * then, so the caller's job object outlives every use of it.
 */
#include "render/WorkerPool.h"

#include <algorithm>
#include <atomic>

WorkerPool::WorkerPool(int threads) {
    threads = std::max(threads, 0);
    threads_.reserve(size_t(threads));
    for (int w = 0; w < threads; ++w)
        threads_.emplace_back(&WorkerPool::Loop, this, w);
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        // quit_ is set under mutex_, so a worker cannot check the wait predicate and then miss the
        // wake-up.
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void WorkerPool::Run(int n, const std::function<void(int)>& job) {
    std::lock_guard run(runMutex_);
    RunLocked(n, job);
}

bool WorkerPool::TryRun(int n, const std::function<void(int)>& job) {
    std::unique_lock run(runMutex_, std::try_to_lock);
    if (!run.owns_lock())
        return false;
    RunLocked(n, job);
    return true;
}

void WorkerPool::RunLocked(int n, const std::function<void(int)>& job) {
    n = std::clamp(n, 0, Size());
    // n = 0 returns without waking any worker or touching the generation.
    if (n == 0)
        return;
    std::unique_lock lock(mutex_);
    job_ = &job;
    active_ = n;
    remaining_ = n;
    ++generation_;
    wake_.notify_all();
    done_.wait(lock, [this] { return remaining_ == 0; });
    job_ = nullptr;
}

void WorkerPool::Loop(int worker) {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_)
            return;
        seen = generation_;
        // Workers at or beyond n still record the generation, so they never pick up this job
        // later.
        if (worker >= active_)
            continue;
        const std::function<void(int)>* job = job_;
        // The lock is released while the job runs, so the workers run it in parallel and the
        // others can update remaining_.
        lock.unlock();
        (*job)(worker);
        lock.lock();
        if (--remaining_ == 0)
            done_.notify_one();
    }
}

void WorkerPool::ParallelFor(WorkerPool* pool, int count, const std::function<void(int)>& body) {
    if (count <= 0)
        return;
    std::atomic<int> next{0};
    const std::function<void(int)> job = [&](int) {
        for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            body(i);
    };
    // Inside a running job runMutex_ is held, so a nested ParallelFor gets false from TryRun and
    // runs inline instead of waiting on its own pool.
    if (count > 1 && pool && pool->Size() > 1 && pool->TryRun(std::min(count, pool->Size()), job))
        return;
    job(0);
}
