#pragma once

// Holds a sealed-scan queue's worker for a test.

#include "service/SealedScanQueue.h"

#include <chrono>
#include <future>
#include <memory>

// Holds the queue's worker on a task of its own from construction until letGo, at the latest when
// it goes. held() says whether the worker took that task (within 30 s): one that had not taken it
// yet could take a scan queued after it first, and nothing would be held.
class ScanQueueHold {
public:
    explicit ScanQueueHold(SealedScanQueue& queue) {
        auto entered = std::make_shared<std::promise<void>>();
        std::future<void> holding = entered->get_future();
        queue.async([opened = gate_.get_future().share(), entered] {
            entered->set_value();
            opened.wait();
        });
        held_ = holding.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    ~ScanQueueHold() { letGo(); }
    ScanQueueHold(const ScanQueueHold&) = delete;
    ScanQueueHold& operator=(const ScanQueueHold&) = delete;

    bool held() const { return held_; }
    void letGo() {
        if (!open_) {
            open_ = true;
            gate_.set_value();
        }
    }

private:
    std::promise<void> gate_;
    bool open_ = false;
    bool held_ = false;
};
