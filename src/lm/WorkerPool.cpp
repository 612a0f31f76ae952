/*
 * Keeps a fixed set of threads blocked on a generation counter: Run publishes the job under the
 * mutex, bumps the generation, wakes all workers and waits until busy_ counts back to zero. Each
 * worker runs the job with the lock released and records only the first exception, which Run
 * rethrows. Setting quit_ and joining ends the threads, both on destruction and when construction
 * fails part way.
 */
#include "lm/WorkerPool.h"

#include <utility>

#include <pmmintrin.h>
#include <xmmintrin.h>

namespace lm {

WorkerPool::WorkerPool(int count) {
    threads_.reserve(count);
    try {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, i] { Loop(i); });
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        start_.notify_all();
        for (auto& t : threads_)
            t.join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void WorkerPool::Run(const std::function<void(int)>& job) {
    std::unique_lock lock(mutex_);
    job_ = &job;
    error_ = nullptr;
    busy_ = Size();
    ++generation_;
    start_.notify_all();
    done_.wait(lock, [&] { return busy_ == 0; });
    job_ = nullptr;
    if (error_)
        std::rethrow_exception(std::exchange(error_, nullptr));
}

void WorkerPool::Loop(int worker) {
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        start_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_)
            return;
        seen = generation_;
        const auto* job = job_;
        lock.unlock();
        try {
            (*job)(worker);
        } catch (...) {
            std::lock_guard errorLock(mutex_);
            if (!error_)
                error_ = std::current_exception();
        }
        lock.lock();
        if (--busy_ == 0)
            done_.notify_all();
    }
}

}  // namespace lm
