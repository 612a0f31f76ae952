// Checks that stop the process with the file, the line and a message.
//
// LR_CHECK is always on: it guards what would otherwise corrupt memory or state (an index about to
// be used for a read, a pool that must not be empty). LR_DCHECK is for checks that are too costly or
// too fine for production and compiles to nothing when NDEBUG is defined; its condition is still
// parsed, so that it cannot rot. Tests of LR_DCHECK use EXPECT_DEBUG_DEATH.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace lr {

[[noreturn]] inline void CheckFailed(const char* file, int line, const char* condition, const char* message) {
    std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, condition, message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace lr

#define LR_CHECK(cond, message)                                                                              \
    do {                                                                                                     \
        if (!(cond)) [[unlikely]]                                                                            \
            ::lr::CheckFailed(__FILE__, __LINE__, #cond, (message));                                         \
    } while (false)

#ifdef NDEBUG
#define LR_DCHECK(cond, message)                                                                             \
    do {                                                                                                     \
        if (false && (cond)) {                                                                               \
            static_cast<void>(message);                                                                      \
        }                                                                                                    \
    } while (false)
#else
#define LR_DCHECK(cond, message) LR_CHECK(cond, message)
#endif
