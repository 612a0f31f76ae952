#include "sky/SkyWorkers.h"

#include <algorithm>
#include <atomic>

#include "base/WorkerPool.h"

namespace sky {

namespace {

std::atomic<int> requestedCount{0};

int WorkerCount() {
    const int requested = requestedCount.load();
    const int count = requested > 0 ? requested : WorkerPool::UsableCores();
    return std::clamp(count, 1, 32);
}

// ParallelFor runs on the caller's thread and Size() - 1 workers: one worker of the pool stays idle.
WorkerPool& ThePool() {
    static WorkerPool pool(WorkerCount());
    return pool;
}

}  // namespace

void SetSkyWorkerCount(int count) {
    requestedCount.store(count);
}

int SkyWorkerCount() {
    return ThePool().Size();
}

void SkyParallelFor(int count, const std::function<void(int)>& body) {
    WorkerPool::ParallelFor(&ThePool(), count, body);
}

}  // namespace sky
