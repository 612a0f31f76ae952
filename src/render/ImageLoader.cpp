#include "render/ImageLoader.h"

#include "base/Log.h"
#include "base/WorkerPool.h"

#include <algorithm>
#include <exception>
#include <new>

ImageLoader::ImageLoader(int threads) {
    if (threads < 1)
        threads = WorkerPool::UsableCores();
    threads = std::clamp(threads, 1, kMaxThreads);
    threads_.reserve(size_t(threads));
    try {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { Run(); });
    } catch (...) {
        // Without its first thread the loader could decode nothing: the caller learns of it.
        if (threads_.empty())
            throw;
    }
}

ImageLoader::~ImageLoader() {
    cancelled_ = true;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void ImageLoader::Post(std::function<void(const std::atomic<bool>& cancelled)> work) {
    Queue(std::move(work), false);
}

void ImageLoader::PostNext(std::function<void(const std::atomic<bool>& cancelled)> work) {
    Queue(std::move(work), true);
}

void ImageLoader::Queue(std::function<void(const std::atomic<bool>&)> work, bool first) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        if (first)
            queue_.push_front(std::move(work));
        else
            queue_.push_back(std::move(work));
        ++pending_;
    }
    work_.notify_one();
}

void ImageLoader::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;  // stopping, and nothing left to drop
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        RunOne(work);
        work = nullptr;  // what it holds goes before the count says it is done
        lock.lock();
        --pending_;
        idle_.notify_all();
    }
}

void ImageLoader::RunOne(const std::function<void(const std::atomic<bool>&)>& work) {
    try {
        if (!cancelled_)
            work(cancelled_);
    } catch (const std::bad_alloc&) {
        Log("image loader: out of memory");
        outOfMemory_ = true;
    } catch (const std::exception& error) {
        // An image that does not fit in memory is an image that did not load.
        Log("image loader: %s", error.what());
    }
}

bool ImageLoader::WaitIdle(const std::function<bool()>& abandon) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (pending_ == 0)
            return true;
        if (abandon && abandon())
            return false;
        idle_.wait(lock);
    }
}

void ImageLoader::Wake() {
    std::lock_guard lock(mutex_);
    idle_.notify_all();
}
