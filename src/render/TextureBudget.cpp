#include "render/TextureBudget.h"

TextureBudget& TextureBudget::Shared() {
    // Never destroyed: texture levels released late in the process's exit still find it.
    static TextureBudget* const budget = new TextureBudget();
    return *budget;
}

TextureBudget::Reservation::~Reservation() {
    std::lock_guard lock(budget_.mutex_);
    budget_.used_ -= bytes_;
}

std::shared_ptr<TextureBudget::Reservation> TextureBudget::TryReserve(int64_t bytes) {
    if (bytes < 0)
        return nullptr;
    {
        std::lock_guard lock(mutex_);
        if (bytes > capacity_ - used_)
            return nullptr;
        used_ += bytes;
    }
    try {
        return std::shared_ptr<Reservation>(new Reservation(*this, bytes));
    } catch (...) {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
        throw;
    }
}

int64_t TextureBudget::Used() const {
    std::lock_guard lock(mutex_);
    return used_;
}
