#include "bake/GenerationLock.h"

#include <atomic>

namespace bake {
namespace {

// A flag rather than a mutex: a holder may give it back on another thread than the one that took it.
std::atomic<bool> taken{false};

}  // namespace

bool GenerationLock::TryAcquire() {
    if (held_)
        return true;
    bool expected = false;
    held_ = taken.compare_exchange_strong(expected, true);
    return held_;
}

void GenerationLock::Release() {
    if (!held_)
        return;
    held_ = false;
    taken.store(false);
}

}  // namespace bake
