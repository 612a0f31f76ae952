#include "render/ImageLoader.h"

#include "base/Log.h"

#include <exception>
#include <new>

ImageLoader::ImageLoader() = default;

ImageLoader::~ImageLoader() {
    cancelled_ = true;
    // queue_ is destroyed next: it runs what is left, which returns at once on the flag.
}

void ImageLoader::Post(std::function<void(const std::atomic<bool>& cancelled)> work) {
    {
        std::lock_guard lock(mutex_);
        ++pending_;
    }
    queue_.async([this, work = std::move(work)] {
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
        std::lock_guard lock(mutex_);
        --pending_;
        idle_.notify_all();
    });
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
