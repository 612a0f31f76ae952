/*
 * Makes thread creation fail on demand. A pthread_create defined here returns EAGAIN while the
 * calling thread holds a live ThreadCreationFailure; otherwise it forwards to the next definition
 * found by the dynamic linker.
 */
#include "ThreadCreationFailure.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

// Per-thread nesting count: nested instances keep refusal on until the outermost one ends.
thread_local int armed = 0;
std::atomic<int> refused{0};

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

ThreadCreationFailure::ThreadCreationFailure() {
    ++armed;
}

ThreadCreationFailure::~ThreadCreationFailure() {
    --armed;
}

int ThreadCreationFailure::Refused() {
    return refused.load();
}

// Found before the C library's by every caller in the process, the standard library's threads
// included.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    if (armed > 0) {
        ++refused;
        return EAGAIN;
    }
    // The next definition is looked up once; a static local's initialisation is thread-safe.
    static const auto next = reinterpret_cast<PthreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attributes, start, argument);
}
