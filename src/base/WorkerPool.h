#pragma once

// A fixed set of worker threads, made once and reused by every job, so that no job pays for
// starting and joining threads. One caller holds the pool at a time.
//
// Run(n, job) calls job(w) on worker thread w for every w below n and returns when all have
// returned (a renderer relies on worker w being the same thread each time: it owns rendering
// context w). TryRun gives up at once when another caller holds the pool. The first exception a
// worker throws is thrown again to the caller once every worker is done.
//
// ParallelFor hands indices out one at a time to the calling thread and the workers alike. The
// caller never waits for a worker that has not yet taken the job (on a busy machine one may wake
// long after the work is done): once the caller runs out of indices it withdraws the job and waits
// only for the workers still inside it.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    enum class Denormals {
        Keep,
        Flush,  // the workers run with FTZ and DAZ set; a caller's own thread is left as it is
    };

    explicit WorkerPool(int threads, Denormals denormals = Denormals::Keep);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The processors this process may run on (its affinity, as taskset or a container's cpuset
    // leave it), at least 1: the default size of every pool, which more threads than that would only
    // make take turns.
    static int UsableCores();

    int Size() const { return int(threads_.size()); }
    // n is held to 0..Size(). Waits while another caller holds the pool.
    void Run(int n, const std::function<void(int)>& job);
    // As Run, or false without running anything when another caller holds the pool (a job calling
    // it on its own pool gets false too).
    bool TryRun(int n, const std::function<void(int)>& job);
    // body(i) for every i below count, on the calling thread and up to Size() - 1 workers (so on
    // Size() threads at most); returns when every body has returned. On the calling thread alone
    // when the pool is missing, has fewer than two workers or is held by another caller (or by
    // this very call further up), or count is 1. After a body
    // throws no further index is handed out, and the first exception is thrown here.
    static void ParallelFor(WorkerPool* pool, int count, const std::function<void(int)>& body);

private:
    bool Acquire(bool wait);
    void Release();
    // Hands the job to workers below n; with shared set, late workers skip a withdrawn job.
    void Start(int n, const std::function<void(int)>& job, bool shared);
    // Withdraws a shared job, waits for the workers in it, returns the first exception caught.
    std::exception_ptr Finish();
    void RunHeld(int n, const std::function<void(int)>& job);
    void Loop(int worker, Denormals denormals);

    std::mutex mutex_;
    std::condition_variable wake_;  // workers: a new job or quit
    std::condition_variable done_;  // the caller: the last worker left the job
    std::condition_variable free_;  // callers in Run: the pool was let go
    bool held_ = false;             // a caller holds the pool
    const std::function<void(int)>* job_ = nullptr;
    int active_ = 0;       // workers below this take part in the current job
    bool shared_ = false;  // the job may be withdrawn before every worker took it
    int remaining_ = 0;    // workers the caller still waits for
    uint64_t generation_ = 0;
    bool quit_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};
