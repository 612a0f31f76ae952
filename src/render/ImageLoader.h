#pragma once

// Decodes image files (material textures, cube-map faces) on a thread of its own, so that neither
// the thread that uploads the scene nor a stop of the render loop ever waits for a file.

#include "base/SerialQueue.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class ImageLoader {
public:
    ImageLoader();
    // Queued work is dropped; only the file being decoded is finished.
    ~ImageLoader();
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    // Queues work. It should look at the flag between files and give up once it is set (the
    // loader is going away).
    void Post(std::function<void(const std::atomic<bool>& cancelled)> work);

    // Waits until everything posted so far has run (true), or until abandon() turns true (false).
    // abandon is tested at the start, whenever a piece of work ends and whenever Wake is called.
    bool WaitIdle(const std::function<bool()>& abandon);

    // Makes waiters test their abandon condition again; call it after changing what it reads.
    void Wake();

    // True once a piece of work has thrown std::bad_alloc: what it was loading is missing for want
    // of memory, not because the file was bad.
    bool RanOutOfMemory() const { return outOfMemory_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int pending_ = 0;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> outOfMemory_{false};
    SerialQueue queue_{"images"};  // last: its thread goes first
};
