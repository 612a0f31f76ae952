#include "base/Check.h"
#include "base/SerialQueue.h"

#include "base/Log.h"

#include <exception>
#include <future>

SerialQueue::SerialQueue(std::string name) : m_name(std::move(name)), m_thread([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    LR_CHECK(!isCurrent(), "a SerialQueue cannot be destroyed by one of its own tasks");
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialQueue::async(std::function<void()> task) {
    LR_CHECK(task, "empty task");
    {
        std::lock_guard lock(m_mutex);
        LR_CHECK(!m_stopping, "task queued on a stopping queue");
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(std::function<void()> task) {
    LR_CHECK(task, "empty task");
    LR_CHECK(!isCurrent(), "SerialQueue::sync called from the queue's own thread would deadlock");
    std::promise<void> done;
    std::future<void> result = done.get_future();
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
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                return;  // stopping, and everything queued has run
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        try {
            task();
        } catch (const std::exception& error) {
            Log("%s: a task failed: %s", m_name.c_str(), error.what());
        } catch (...) {
            Log("%s: a task failed with an unknown exception", m_name.c_str());
        }
    }
}
