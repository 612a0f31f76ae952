/*
 * Sends both static calls to one process-wide mutex, created on first use.
 */
#include "sky/GlobalSilverLiningLock.h"

#include <mutex>

namespace {
// A function-local static, so the mutex exists before its first lock.
std::mutex& TheLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

void GlobalSilverLiningLock::lock() {
    TheLock().lock();
}

void GlobalSilverLiningLock::unlock() {
    TheLock().unlock();
}
