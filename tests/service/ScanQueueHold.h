#pragma once

// Holds a sealed-scan queue's worker for a test.

#include "service/SealedScanQueue.h"

#include <chrono>
#include <future>
#include <memory>

// Holds the queue's worker on a task of its own until opened is ready, and returns once the worker
// has taken that task (false if it did not within 30 s): a worker that had not taken it yet could
// take a scan queued after it first, and nothing would be held.
inline bool HoldScanQueue(SealedScanQueue& queue, std::shared_future<void> opened) {
    auto entered = std::make_shared<std::promise<void>>();
    std::future<void> holding = entered->get_future();
    queue.async([opened, entered] {
        entered->set_value();
        opened.wait();
    });
    return holding.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}
