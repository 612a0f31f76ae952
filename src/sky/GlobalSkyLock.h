#pragma once

// The one process-wide lock under which every call into the sky model and every use of an
// offscreen OpenGL context happens, for all renderer objects. Not recursive. Lock order: a
// renderer's own mutex before this one. A lockable, so that it is held for a scope:
//   std::scoped_lock skyLock(sky::GlobalSkyLock::Get());

#include <mutex>

namespace sky {

class GlobalSkyLock {
public:
    static GlobalSkyLock& Get();

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    GlobalSkyLock() = default;
    std::mutex mutex_;
};

// Its historical name.
using GlobalSilverLiningLock = GlobalSkyLock;

}  // namespace sky
