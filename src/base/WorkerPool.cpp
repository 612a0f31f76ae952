#include "base/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include <sched.h>

#include <pmmintrin.h>
#include <xmmintrin.h>

int WorkerPool::UsableCores() {
    const int online = std::max(1, int(std::thread::hardware_concurrency()));
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return online;
    return std::clamp(CPU_COUNT(&set), 1, online);
}

WorkerPool::WorkerPool(int threads, Denormals denormals) {
    threads = std::max(threads, 0);
    threads_.reserve(size_t(threads));
    try {
        for (int w = 0; w < threads; ++w)
            threads_.emplace_back(&WorkerPool::Loop, this, w, denormals);
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void WorkerPool::Run(int n, const std::function<void(int)>& job) {
    Acquire(true);
    RunHeld(n, job);
}

bool WorkerPool::TryRun(int n, const std::function<void(int)>& job) {
    if (!Acquire(false))
        return false;
    RunHeld(n, job);
    return true;
}

// A flag rather than a mutex held across the job: a job that asks for its own pool again must get
// "busy", which a second try_lock by the owning thread would not promise.
bool WorkerPool::Acquire(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait)
        free_.wait(lock, [this] { return !held_; });
    else if (held_)
        return false;
    held_ = true;
    return true;
}

void WorkerPool::Release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    free_.notify_one();
}

void WorkerPool::RunHeld(int n, const std::function<void(int)>& job) {
    n = std::clamp(n, 0, Size());
    std::exception_ptr error;
    if (n > 0) {
        Start(n, job, false);
        error = Finish();
    }
    Release();
    if (error)
        std::rethrow_exception(error);
}

void WorkerPool::Start(int n, const std::function<void(int)>& job, bool shared) {
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        active_ = n;
        shared_ = shared;
        remaining_ = shared ? 0 : n;  // a shared job counts its workers as they come
        error_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
}

std::exception_ptr WorkerPool::Finish() {
    std::unique_lock lock(mutex_);
    if (shared_)
        job_ = nullptr;  // a worker that wakes from now on skips it
    done_.wait(lock, [this] { return remaining_ == 0; });
    job_ = nullptr;
    return std::exchange(error_, nullptr);
}

void WorkerPool::Loop(int worker, Denormals denormals) {
    if (denormals == Denormals::Flush) {
        _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
        _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    }
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_)
            return;
        seen = generation_;
        if (!job_ || worker >= active_)
            continue;
        const std::function<void(int)>* job = job_;
        if (shared_)
            ++remaining_;
        lock.unlock();
        std::exception_ptr error;
        try {
            (*job)(worker);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !error_)
            error_ = std::move(error);
        if (--remaining_ == 0)
            done_.notify_one();
    }
}

void WorkerPool::ParallelFor(WorkerPool* pool, int count, const std::function<void(int)>& body) {
    if (count <= 0)
        return;
    // The caller takes indices too and stands in for one worker: a pool sized to the cores would
    // otherwise put one thread more on them, and the last of equal pieces would wait for a core.
    const int helpers = pool ? std::min(count, pool->Size()) - 1 : 0;
    if (helpers <= 0 || !pool->Acquire(false)) {
        for (int i = 0; i < count; ++i)
            body(i);
        return;
    }
    std::atomic<int> next{0};
    const std::function<void(int)> job = [&](int) {
        try {
            for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
                body(i);
        } catch (...) {
            next.store(count, std::memory_order_relaxed);  // hand out nothing more
            throw;
        }
    };
    pool->Start(helpers, job, true);
    std::exception_ptr error;
    try {
        job(helpers);
    } catch (...) {
        error = std::current_exception();
    }
    std::exception_ptr workerError = pool->Finish();
    pool->Release();
    if (error)
        std::rethrow_exception(error);
    if (workerError)
        std::rethrow_exception(workerError);
}
