#pragma once

// The one process-wide lock under which every call into the sky model and every use of an
// offscreen OpenGL context happens, for all renderer objects. Not recursive. Lock order: a
// renderer's own mutex before this one.

class GlobalSilverLiningLock {
public:
    GlobalSilverLiningLock() = delete;
    static void lock();
    static void unlock();
};
