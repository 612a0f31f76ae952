#pragma once

// Decodes image files (material textures, cube-map faces) on threads of its own, so that neither
// the thread that uploads the scene nor a stop of the render loop ever waits for a file. A few
// threads take the posted work in order, so that a model's files (and a large file's mip levels)
// decode side by side.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ImageLoader {
public:
    // threads below 1: one per processor, at most kMaxThreads.
    explicit ImageLoader(int threads = 0);
    // Queued work is dropped; only the work already running is finished.
    ~ImageLoader();
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    static constexpr int kMaxThreads = 16;
    int ThreadCount() const { return int(threads_.size()); }

    // Queues work; work may post more. It should look at the flag between steps and give up once
    // it is set (the loader is going away). Work posted while the loader goes is dropped.
    void Post(std::function<void(const std::atomic<bool>& cancelled)> work);
    // As Post, ahead of everything queued: the rest of a piece of work that is under way (a file's
    // mip levels), so that the files begun finish first and few full images are held at once.
    void PostNext(std::function<void(const std::atomic<bool>& cancelled)> work);

    // Waits until everything posted so far, and everything that posted, has run (true), or until
    // abandon() turns true (false). abandon is tested at the start, whenever a piece of work ends
    // and whenever Wake is called.
    bool WaitIdle(const std::function<bool()>& abandon);

    // Makes waiters test their abandon condition again; call it after changing what it reads.
    void Wake();

    // True once a piece of work has thrown std::bad_alloc: what it was loading is missing for want
    // of memory, not because the file was bad.
    bool RanOutOfMemory() const { return outOfMemory_.load(); }

private:
    void Queue(std::function<void(const std::atomic<bool>&)> work, bool first);
    void Run();
    void RunOne(const std::function<void(const std::atomic<bool>&)>& work);

    std::mutex mutex_;
    std::condition_variable idle_;  // waiters: a piece of work ended, or Wake
    std::condition_variable work_;  // threads: work queued, or the loader goes
    std::deque<std::function<void(const std::atomic<bool>&)>> queue_;
    int pending_ = 0;  // queued or running
    bool stopping_ = false;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> outOfMemory_{false};
    std::vector<std::thread> threads_;  // last: they start once the members above exist
};
