#pragma once

// EXPECT_DCHECK_DEATH(statement, regex): the statement must stop at a debug-only check. Where the
// checks are off (LR_DCHECK_IS_ON is 0) the test is skipped there instead of running the
// statement, whose unchecked read would be out of bounds. gtest's EXPECT_DEBUG_DEATH keys on
// NDEBUG alone, which the builds with LR_DEBUG_CHECKS keep.

#include <gtest/gtest.h>

#include "base/Check.h"

#if LR_DCHECK_IS_ON
#define EXPECT_DCHECK_DEATH(statement, regex) EXPECT_DEATH(statement, regex)
#else
#define EXPECT_DCHECK_DEATH(statement, regex) GTEST_SKIP() << "the debug-only checks are off in this build"
#endif
