#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// One worker thread that runs tasks one at a time in the order they were queued.
// The destructor runs the tasks still queued, then joins the thread.
class SerialQueue {
public:
    explicit SerialQueue(std::string name = "SerialQueue");
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues the task and returns at once. An exception escaping the task is logged.
    void async(std::function<void()> task);

    // Queues the task and waits until it has run; an exception escaping it is rethrown here.
    // Calling it from the queue's own thread would wait forever: that is a programming error and
    // asserts.
    void sync(std::function<void()> task);

    // True when called from a task running on this queue.
    bool isCurrent() const;

    const std::string& name() const { return name_; }

private:
    void run();

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts after the members above exist
};
