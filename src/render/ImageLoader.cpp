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

DecodePool::DecodePool(OnCaller) : maxThreads_(0), onCaller_(true) {}

DecodePool::~DecodePool() {
    std::vector<std::pair<std::shared_ptr<ImageLoader>, std::deque<Work>>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (ProcessTurns& process : turns_)
            for (std::shared_ptr<ImageLoader>& owner : process.owners)
                dropped.emplace_back(owner, std::move(owner->queue_));
        turns_.clear();
        queued_ = 0;
    }
    work_.notify_all();
    for (auto& [owner, work] : dropped) {
        const int count = int(work.size());
        work.clear();
        owner->Ended(count);
    }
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

void DecodePool::Queue(const std::shared_ptr<ImageLoader>& owner, Work work, bool first) {
    if (onCaller_) {
        owner->RunOne(work);
        work = nullptr;
        owner->Ended(1);
        return;
    }
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        work = nullptr;
        owner->Ended(1);
        return;
    }
    if (owner->queue_.empty()) {
        // The owner takes its turn behind the others of its process; a process new to the queue
        // behind the other processes.
        auto process = std::find_if(turns_.begin(), turns_.end(),
                                    [&](const ProcessTurns& p) { return p.process == owner->process_; });
        if (process == turns_.end()) {
            turns_.push_back({owner->process_, {}});
            process = std::prev(turns_.end());
        }
        process->owners.push_back(owner);
    }
    if (first)
        owner->queue_.push_front(std::move(work));
    else
        owner->queue_.push_back(std::move(work));
    ++queued_;
    if (idleThreads_ < int(queued_) && int(threads_.size()) < maxThreads_) {
        try {
            threads_.emplace_back([this] { Run(); });
        } catch (const std::system_error& error) {
            // The threads already running take the work. Without any, nothing would ever run it:
            // it is taken back, uncounted, and the caller learns that it was not queued.
            if (threads_.empty()) {
                // With no thread, every earlier piece was taken back the same way: this is the only one.
                std::deque<Work> taken;
                lock.unlock();
                taken = Drop(owner.get());
                taken.clear();
                owner->Ended(1);
                throw;
            }
            Log("image decoding: no further thread (%s)", error.what());
        }
    }
    lock.unlock();
    work_.notify_one();
}

std::deque<DecodePool::Work> DecodePool::Drop(ImageLoader* owner) {
    std::lock_guard lock(mutex_);
    std::deque<Work> dropped;
    dropped.swap(owner->queue_);
    queued_ -= dropped.size();
    for (auto process = turns_.begin(); process != turns_.end(); ++process) {
        if (process->process != owner->process_)
            continue;
        std::erase_if(process->owners, [owner](const auto& o) { return o.get() == owner; });
        if (process->owners.empty())
            turns_.erase(process);
        break;
    }
    return dropped;
}

DecodePool::Work DecodePool::Next(std::shared_ptr<ImageLoader>& owner) {
    ProcessTurns process = std::move(turns_.front());
    turns_.pop_front();
    owner = std::move(process.owners.front());
    process.owners.pop_front();
    Work work = std::move(owner->queue_.front());
    owner->queue_.pop_front();
    --queued_;
    // Each goes to the back of its line while it has more.
    if (!owner->queue_.empty())
        process.owners.push_back(owner);
    if (!process.owners.empty())
        turns_.push_back(std::move(process));
    return work;
}

void DecodePool::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idleThreads_;
        work_.wait(lock, [this] { return stopping_ || queued_ > 0; });
        --idleThreads_;
        if (queued_ == 0)
            return;  // stopping
        std::shared_ptr<ImageLoader> owner;
        Work work = Next(owner);
        lock.unlock();
        owner->RunOne(work);
        work = nullptr;  // what it holds goes before the count says it is done
        owner->Ended(1);
        owner.reset();
        lock.lock();
    }
}

std::shared_ptr<ImageLoader> ImageLoader::Create(DecodePool& pool, int64_t process) {
    return std::shared_ptr<ImageLoader>(new ImageLoader(pool, process));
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
    std::deque<Work> dropped = pool_.Drop(this);
    const int count = int(dropped.size());
    dropped.clear();  // what the work holds goes outside both locks
    if (count)
        Ended(count);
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
