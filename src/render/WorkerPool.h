#pragma once

// A fixed set of worker threads, made once with the renderer's rendering contexts and reused by
// every pass, so that no pass pays for starting and joining threads. Run(n, job) calls job(w) on
// worker thread w for every w below n and returns when all have returned. Only one Run is in
// flight at a time; TryRun gives up at once when another caller holds the pool.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int Size() const { return int(threads_.size()); }
    // n is held to 0..Size().
    void Run(int n, const std::function<void(int)>& job);
    // As Run, or false without running anything when the pool is busy.
    bool TryRun(int n, const std::function<void(int)>& job);
    // body(i) for every i below count, spread over all workers (or on the calling thread alone when
    // the pool is missing, busy or count is 1).
    static void ParallelFor(WorkerPool* pool, int count, const std::function<void(int)>& body);

private:
    void RunLocked(int n, const std::function<void(int)>& job);
    void Loop(int worker);

    std::mutex runMutex_;  // one Run at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(int)>* job_ = nullptr;
    int active_ = 0;     // workers taking part in the current job
    int remaining_ = 0;  // of those, still running
    uint64_t generation_ = 0;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};
