/*
 * Runs queued tasks one at a time on a single worker thread started at construction. async appends
 * a task under the mutex and wakes the worker. sync wraps its task in one that settles a promise,
 * then blocks on the matching future. run pops tasks in order until the destructor has set
 * stopping_ and the deque is empty.
 */
#include "base/Check.h"
#include "base/SerialQueue.h"

#include "base/Log.h"

#include <exception>
#include <future>

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    // Joining the queue's own thread from that same thread would deadlock, so this is refused up
    // front.
    LR_CHECK(!isCurrent(), "a SerialQueue cannot be destroyed by one of its own tasks");
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> task) {
    LR_CHECK(task, "empty task");
    {
        std::lock_guard lock(mutex_);
        LR_CHECK(!stopping_, "task queued on a stopping queue");
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::sync(std::function<void()> task) {
    LR_CHECK(task, "empty task");
    LR_CHECK(!isCurrent(), "SerialQueue::sync called from the queue's own thread would deadlock");
    std::promise<void> done;
    std::future<void> result = done.get_future();
    // Capturing task and done by reference relies on result.get() below not returning before the
    // wrapper has finished with them.
    async([&task, &done] {
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    result.get();
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // The loop ends only once stopping_ is set and the deque has drained, so tasks queued
            // before destruction still run.
            if (tasks_.empty())
                return;  // stopping, and everything queued has run
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Exceptions are caught here so one failing task cannot end the worker; sync's wrapper
        // catches its own first, so those reach its caller instead.
        try {
            task();
        } catch (const std::exception& error) {
            Log("%s: a task failed: %s", name_.c_str(), error.what());
        } catch (...) {
            Log("%s: a task failed with an unknown exception", name_.c_str());
        }
    }
}
