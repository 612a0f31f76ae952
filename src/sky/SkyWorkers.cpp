#include "sky/SkyWorkers.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/WorkerPool.h"

namespace sky {

namespace {

std::atomic<int> requestedCount{0};

int WorkerCount() {
    const int requested = requestedCount.load();
    const int count = requested > 0 ? requested : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(count, 1, 32);
}

// The caller's thread works too, so the pool holds one thread fewer than the sky's count.
WorkerPool& ThePool() {
    static WorkerPool pool(WorkerCount() - 1);
    return pool;
}

}  // namespace

void SetSkyWorkerCount(int count) {
    requestedCount.store(count);
}

int SkyWorkerCount() {
    return ThePool().Size() + 1;
}

void SkyParallelFor(int count, const std::function<void(int)>& body) {
    WorkerPool::ParallelFor(&ThePool(), count, body);
}

}  // namespace sky
