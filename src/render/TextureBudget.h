#pragma once

// The decoded-texture memory of the whole process: every model's texture levels, and what their
// decodes hold on the way (a progressive JPEG's coefficients, FreeImage's picture, the copies that
// uneven mip levels are scaled from), beside each model's own cap. Many models, each within its
// cap, cannot then together hold more than the budget, however many plug-ins send them.
//
// A reservation holds its bytes until it goes; a texture's levels keep the reservation of their
// bytes, so the budget gets them back exactly when the memory is freed. A decode that fits the
// budget only once other decodes have ended waits for that, rather than being refused for what
// is only passing: which textures a model gets then does not depend on what else decodes at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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
        Reservation(TextureBudget& budget, int64_t bytes, bool passing)
            : budget_(budget), bytes_(bytes), passing_(passing) {}
        TextureBudget& budget_;
        const int64_t bytes_;
        const bool passing_;    // a decode's own memory, which goes when the decode ends
        bool counted_ = false;  // its bytes are in the budget's count
    };

    enum class Admission {
        Admitted,
        Wait,     // fits once decodes under way have ended: see WhenFreed
        Refused,  // would pass the budget even then
    };
    // A texture's levels and the bytes its decode holds on the way: on Admitted, reservations of
    // both (peak null when zero). generation names the budget's state for WhenFreed.
    Admission Admit(int64_t levels, int64_t peak, std::shared_ptr<Reservation>& levelsOut,
                    std::shared_ptr<Reservation>& peakOut, uint64_t& generation);
    // Calls retry once, as soon as bytes have gone back since generation (at once when they
    // already have), on the thread that gives them back: it should only post work.
    void WhenFreed(uint64_t generation, std::function<void()> retry);

    int64_t Capacity() const { return capacity_; }
    int64_t Used() const;
    // Decodes waiting for bytes to go back.
    int Waiting() const;

private:
    void Release(int64_t bytes, bool passing);

    const int64_t capacity_;
    mutable std::mutex mutex_;
    int64_t used_ = 0;
    int64_t passing_ = 0;  // of used_, what decodes under way hold for themselves
    uint64_t generation_ = 0;
    std::vector<std::function<void()>> waiters_;
};
