#pragma once
// Thread creation and joining for the compressor's sub-phases. Failures are reported on standard
// error and returned; nothing here ends the process.
#include <pthread.h>

namespace ortex {

// Starts a thread with default attributes; false (and the message) when it cannot be created.
bool CreateThread(void* (*entry)(void*), void* argument, pthread_t* handle);
// Joins the handles in order; false when any join fails.
bool JoinThreads(const pthread_t* handles, int count);

}  // namespace ortex
