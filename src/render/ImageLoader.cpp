#include "render/ImageLoader.h"

#include "base/Log.h"
#include "base/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <system_error>

DecodePool::DecodePool(int threads)
    : maxThreads_(std::clamp(threads < 1 ? WorkerPool::UsableCores() : threads, 1, kMaxThreads)) {}

DecodePool::~DecodePool() {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    work_.notify_all();
    for (Entry& entry : dropped)
        entry.owner->Ended(1);
    for (std::thread& thread : threads_)
        thread.join();
}

DecodePool& DecodePool::Shared() {
    // Never destroyed: the process's exit ends its threads without waiting for a decode.
    static DecodePool* const pool = new DecodePool();
    return *pool;
}

int DecodePool::ThreadCount() const {
    std::lock_guard lock(mutex_);
    return int(threads_.size());
}

void DecodePool::Queue(std::shared_ptr<ImageLoader> owner, Work work, bool first) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        owner->Ended(1);
        return;
    }
    if (first)
        queue_.push_front({std::move(owner), std::move(work)});
    else
        queue_.push_back({std::move(owner), std::move(work)});
    if (idleThreads_ < int(queue_.size()) && int(threads_.size()) < maxThreads_) {
        try {
            threads_.emplace_back([this] { Run(); });
        } catch (const std::system_error& error) {
            // The threads already running take the work. Without any, nothing would ever run it:
            // it is taken back, uncounted, and the caller learns that it was not queued.
            if (threads_.empty()) {
                // The only entry: with no thread, every earlier one was taken back the same way.
                Entry entry = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                entry.work = nullptr;
                entry.owner->Ended(1);
                throw;
            }
            Log("image decoding: no further thread (%s)", error.what());
        }
    }
    lock.unlock();
    work_.notify_one();
}

int DecodePool::Drop(const ImageLoader* owner) {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->owner.get() == owner) {
                dropped.push_back(std::move(*it));
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // What the work holds goes outside the pool's lock.
    return int(dropped.size());
}

void DecodePool::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idleThreads_;
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idleThreads_;
        if (queue_.empty())
            return;  // stopping
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        entry.owner->RunOne(entry.work);
        entry.work = nullptr;  // what it holds goes before the count says it is done
        entry.owner->Ended(1);
        entry.owner.reset();
        lock.lock();
    }
}

std::shared_ptr<ImageLoader> ImageLoader::Create(DecodePool& pool) {
    return std::shared_ptr<ImageLoader>(new ImageLoader(pool));
}

void ImageLoader::Post(Work work) {
    Queue(std::move(work), false);
}

void ImageLoader::PostNext(Work work) {
    Queue(std::move(work), true);
}

void ImageLoader::Queue(Work work, bool first) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return;
        ++pending_;
    }
    pool_.Queue(shared_from_this(), std::move(work), first);
}

void ImageLoader::QueueCounted(Work work, bool first) {
    if (cancelled_) {
        Ended(1);
        return;
    }
    pool_.Queue(shared_from_this(), std::move(work), first);
}

std::shared_ptr<ImageLoader::Hold> ImageLoader::HoldIdle() {
    // Made before it counts, so that an allocation that throws leaves nothing counted.
    std::shared_ptr<Hold> hold(new Hold(shared_from_this()));
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
        ++pending_;
        hold->used_ = false;
    }
    return hold;
}

ImageLoader::Hold::~Hold() {
    if (!used_.exchange(true))
        loader_->Ended(1);
}

void ImageLoader::Hold::Post(Work work) {
    if (!used_.exchange(true))
        loader_->QueueCounted(std::move(work), false);
}

void ImageLoader::Cancel() {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.exchange(true))
            return;
    }
    if (const int dropped = pool_.Drop(this))
        Ended(dropped);
}

void ImageLoader::Ended(int count) {
    std::lock_guard lock(mutex_);
    pending_ -= count;
    idle_.notify_all();
}

void ImageLoader::RunOne(const Work& work) {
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
        idle_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void ImageLoader::Wake() {
    std::lock_guard lock(mutex_);
    idle_.notify_all();
}
