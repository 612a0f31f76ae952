#include "sky/SkyWorkers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sky {

namespace {

std::atomic<int> requestedCount{0};

// The caller's thread works too: count - 1 threads wait for jobs. The caller never waits for a
// thread that has not yet taken the job (on a busy machine one may wake long after the work is
// done): once the caller runs out of indices it withdraws the job and waits only for the threads
// still running it.
class Pool {
public:
    explicit Pool(int count) : count_(count) {
        for (int w = 1; w < count; ++w)
            threads_.emplace_back(&Pool::Loop, this);
    }
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    int Count() const { return count_; }

    void Run(int count, const std::function<void(int)>& body) {
        std::lock_guard run(runMutex_);
        std::atomic<int> next{0};
        const std::function<void()> job = [&] {
            for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
                body(i);
        };
        {
            std::lock_guard lock(mutex_);
            job_ = &job;
            ++generation_;
        }
        wake_.notify_all();
        job();
        std::unique_lock lock(mutex_);
        job_ = nullptr;
        done_.wait(lock, [this] { return running_ == 0; });
    }

private:
    void Loop() {
        uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_)
                return;
            seen = generation_;
            const std::function<void()>* job = job_;
            if (!job)
                continue;  // that job is over
            ++running_;
            lock.unlock();
            (*job)();
            lock.lock();
            if (--running_ == 0)
                done_.notify_one();
        }
    }

    const int count_;
    std::vector<std::thread> threads_;
    std::mutex runMutex_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void()>* job_ = nullptr;
    int running_ = 0;  // threads inside the current job
    uint64_t generation_ = 0;
    bool quit_ = false;
};

Pool& ThePool() {
    static Pool pool([] {
        const int requested = requestedCount.load();
        const int count = requested > 0 ? requested : static_cast<int>(std::thread::hardware_concurrency());
        return std::clamp(count, 1, 32);
    }());
    return pool;
}

}  // namespace

void SetSkyWorkerCount(int count) {
    requestedCount.store(count);
}

int SkyWorkerCount() {
    return ThePool().Count();
}

void SkyParallelFor(int count, const std::function<void(int)>& body) {
    if (count <= 0)
        return;
    Pool& pool = ThePool();
    if (count == 1 || pool.Count() == 1) {
        for (int i = 0; i < count; ++i)
            body(i);
        return;
    }
    pool.Run(count, body);
}

}  // namespace sky
