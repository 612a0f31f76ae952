#pragma once

// Thread creation that fails on request, as it does in a process at its thread or address-space
// limit: while an instance lives, every thread that the thread which made it starts (std::thread,
// std::async, pthread_create) fails with EAGAIN. Only that thread's: Qt's painting helpers and
// embree's task threads wait without end for a thread that could not start. The test binary that
// links this file puts its own pthread_create in front of the C library's.

class ThreadCreationFailure {
public:
    ThreadCreationFailure();
    ~ThreadCreationFailure();
    ThreadCreationFailure(const ThreadCreationFailure&) = delete;
    ThreadCreationFailure& operator=(const ThreadCreationFailure&) = delete;

    // Threads refused so far, by any instance on any thread.
    static int Refused();
};
