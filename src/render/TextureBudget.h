#pragma once

// The decoded-texture memory of the whole process: every model's texture levels, and what their
// decodes hold on the way (a progressive JPEG's coefficients, the copies that uneven mip levels
// are scaled from), beside each model's own cap. Many models, each within its cap, cannot then
// together hold more than the budget, however many plug-ins send them.
//
// A reservation holds its bytes until it goes; a texture's levels keep the reservation of their
// bytes, so the budget gets them back exactly when the memory is freed.

#include <cstdint>
#include <memory>
#include <mutex>

class TextureBudget {
public:
    // Four models at their full cap.
    static constexpr int64_t kDefaultBytes = int64_t(1) << 30;

    explicit TextureBudget(int64_t bytes = kDefaultBytes) : capacity_(bytes) {}
    TextureBudget(const TextureBudget&) = delete;
    TextureBudget& operator=(const TextureBudget&) = delete;

    // The process's budget.
    static TextureBudget& Shared();

    class Reservation {
    public:
        ~Reservation();
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        int64_t Bytes() const { return bytes_; }

    private:
        friend class TextureBudget;
        Reservation(TextureBudget& budget, int64_t bytes) : budget_(budget), bytes_(bytes) {}
        TextureBudget& budget_;
        const int64_t bytes_;
    };

    // bytes of the budget until the result goes; null when they would pass it.
    std::shared_ptr<Reservation> TryReserve(int64_t bytes);

    int64_t Capacity() const { return capacity_; }
    int64_t Used() const;

private:
    const int64_t capacity_;
    mutable std::mutex mutex_;
    int64_t used_ = 0;
};
