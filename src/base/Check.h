// Checks that stop the process with the file, the line and a message.
//
// Which check guards an index: LR_CHECK, always on, guards what would otherwise corrupt memory or
// state and that nothing before it has checked: an index from a peer, a file or a caller of
// another module, about to be used for a read or a write; a pool that must not be empty. LR_DCHECK
// guards an index that the data's own entry already checked (the service and the mesh intake check
// every uploaded index) or that our own code produced (a ray query's hit on our own scene), where
// a wrong one is a fault of ours; it belongs before such reads on the hot path, and is left out of
// production builds. Its condition is still parsed there, so that it cannot rot.
//
// LR_DCHECK is evaluated where LR_DCHECK_IS_ON is 1: in builds without NDEBUG (Debug), and in those
// configured with the CMake option LR_DEBUG_CHECKS, which the sanitizer and fuzz builds set. Tests
// of LR_DCHECK use EXPECT_DCHECK_DEATH (tests/render/DCheckDeath.h): a death test where the checks
// are on, skipped where they are off, since the unchecked read would be out of bounds.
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

#if !defined(NDEBUG) || defined(LR_DEBUG_CHECKS)
#define LR_DCHECK_IS_ON 1
#define LR_DCHECK(cond, message) LR_CHECK(cond, message)
#else
#define LR_DCHECK_IS_ON 0
#define LR_DCHECK(cond, message)                                                                             \
    do {                                                                                                     \
        if (false && (cond)) {                                                                               \
            static_cast<void>(message);                                                                      \
        }                                                                                                    \
    } while (false)
#endif
