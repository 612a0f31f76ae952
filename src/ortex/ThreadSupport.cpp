/*
 * Thin wrappers over pthread creation and joining. Each failure is logged with its operation, this
 * file's name, the call site's line and the error text, then returned as false.
 */
#include "ortex/ThreadSupport.h"

#include <cstring>

#include "ortex/LogOutput.h"

namespace ortex {

namespace {

void reportFailure(const char* operation, int line, int error) {
    log_fprintf(stderr, "%s at \"%s\":%d: %s\n", operation, __FILE__, line, std::strerror(error));
}

}  // namespace

bool CreateThread(void* (*entry)(void*), void* argument, pthread_t* handle) {
    int rc = pthread_create(handle, nullptr, entry, argument);
    if (rc != 0) {
        reportFailure("Create thread", __LINE__, rc);
        return false;
    }
    return true;
}

bool JoinThreads(const pthread_t* handles, int count) {
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        // pthread calls return the error number rather than setting errno. The loop goes on after
        // a failure, so every handle is still joined.
        int rc = pthread_join(handles[i], nullptr);
        if (rc != 0) {
            reportFailure("Join thread", __LINE__, rc);
            ok = false;
        }
    }
    return ok;
}

}  // namespace ortex
