#pragma once

// Shared pieces of the movie tests: a scripted camera path, frames that carry their camera as a
// colour, and a stand-in for the GUI thread's event queue.

#include "movie/MovieFrame.h"
#include "movie/MovieFramePath.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Frame i shows cameras[i]; a frame whose camera equals the previous one is a repeat.
class FakeMoviePath : public movie::MovieFramePath {
public:
    FakeMoviePath(std::vector<int> cameras, uint32_t frameCount)
        : cameras_(std::move(cameras)), frameCount_(frameCount) {}

    movie::MovieStep Advance() override {
        if (cancelled_ || index_ >= cameras_.size())
            return movie::MovieStep::Ended;
        const int camera = cameras_[index_++];
        if (index_ > 1 && camera == cameras_[index_ - 2])
            return movie::MovieStep::RepeatPrevious;
        requests.push_back(camera);
        pending = camera;
        return movie::MovieStep::RenderRequested;
    }
    void Cancel() override { cancelled_ = true; }
    uint32_t FrameIndex() const override { return uint32_t(index_); }
    uint32_t FrameCount() const override { return frameCount_; }

    // Takes the outstanding render request, if any.
    std::optional<int> TakeRequest() {
        std::optional<int> camera = pending;
        pending.reset();
        return camera;
    }

    std::vector<int> requests;  // cameras actually rendered
    std::optional<int> pending;

private:
    std::vector<int> cameras_;
    size_t index_ = 0;
    uint32_t frameCount_;
    bool cancelled_ = false;
};

// Clearly different colours, well inside what 4:2:0 video keeps.
inline std::array<uint8_t, 3> CameraColour(int camera) {
    static const std::array<std::array<uint8_t, 3>, 6> colours{{
        {200, 40, 40},
        {40, 200, 40},
        {40, 40, 200},
        {200, 200, 40},
        {128, 128, 128},
        {40, 200, 200},
    }};
    return colours[size_t(camera) % colours.size()];
}

// A solid frame of the camera's colour, rows padded with bytes that must never be read as pixels.
inline movie::MovieFrame MakeFrame(int camera, int width, int height) {
    const int rowBytes = 3 * width + 5;
    auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(rowBytes) * height, uint8_t(0xEE));
    const auto colour = CameraColour(camera);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                (*bytes)[size_t(y) * rowBytes + size_t(x) * 3 + c] = colour[c];
    return movie::MovieFrame{{bytes->data(), width, height, rowBytes}, bytes};
}

// Tasks posted from any thread, run on the test's thread.
class MainQueue {
public:
    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    // Runs posted tasks until done() holds; false when the deadline passes first.
    bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_until(lock, deadline, [&] { return !tasks_.empty(); }))
                return false;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
};
