#include "render/TextureBudget.h"

#include <utility>

TextureBudget& TextureBudget::Shared() {
    // Never destroyed: texture levels released late in the process's exit still find it.
    static TextureBudget* const budget = new TextureBudget();
    return *budget;
}

TextureBudget::Reservation::~Reservation() {
    if (counted_)
        budget_.Release(bytes_, passing_);
}

void TextureBudget::Release(int64_t bytes, bool passing) {
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
        if (passing)
            passing_ -= bytes;
        ++generation_;
        waiters.swap(waiters_);
    }
    for (const auto& retry : waiters)
        retry();
}

TextureBudget::Admission TextureBudget::Admit(int64_t levels, int64_t peak,
                                              std::shared_ptr<Reservation>& levelsOut,
                                              std::shared_ptr<Reservation>& peakOut, uint64_t& generation) {
    levelsOut.reset();
    peakOut.reset();
    if (levels < 0 || peak < 0)
        return Admission::Refused;
    // Made before the bytes are counted, so that an allocation that throws leaves nothing counted.
    std::unique_ptr<Reservation> levelsPart(new Reservation(*this, levels, false));
    std::unique_ptr<Reservation> peakPart(peak > 0 ? new Reservation(*this, peak, true) : nullptr);
    {
        std::lock_guard lock(mutex_);
        generation = generation_;
        if (levels + peak > capacity_ - (used_ - passing_))
            return Admission::Refused;
        if (levels + peak > capacity_ - used_)
            return Admission::Wait;
        used_ += levels + peak;
        passing_ += peak;
        levelsPart->counted_ = true;
        if (peakPart)
            peakPart->counted_ = true;
    }
    // A shared pointer that cannot be made deletes what it was given, which gives its bytes back.
    levelsOut.reset(levelsPart.release());
    peakOut.reset(peakPart.release());
    return Admission::Admitted;
}

void TextureBudget::WhenFreed(uint64_t generation, std::function<void()> retry) {
    {
        std::lock_guard lock(mutex_);
        if (generation == generation_) {
            waiters_.push_back(std::move(retry));
            return;
        }
    }
    retry();
}

int64_t TextureBudget::Used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

int TextureBudget::Waiting() const {
    std::lock_guard lock(mutex_);
    return int(waiters_.size());
}
