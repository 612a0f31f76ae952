// The lighting's worker threads: made once, then handed one job per atlas.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lm {

class WorkerPool {
public:
    // Every worker runs with denormals flushed to zero (FTZ and DAZ).
    explicit WorkerPool(int count);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int Size() const { return static_cast<int>(threads_.size()); }
    // Runs job(worker index) on every worker and returns when all have finished; the first
    // exception a worker threw is thrown here.
    void Run(const std::function<void(int)>& job);

private:
    void Loop(int worker);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    const std::function<void(int)>* job_ = nullptr;
    uint64_t generation_ = 0;
    int busy_ = 0;
    bool quit_ = false;
    std::exception_ptr error_;
};

}  // namespace lm
