// The service's caps that follow the process's open-file limit.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <limits>

#include "service/LRServerObject.h"
#include "service/ServiceLimits.h"

namespace {

// Checks that ServiceLimits::ForOpenFileLimit turns an open-file limit into two descriptor caps,
// first against a table, then through an LRServerObject made while RLIMIT_NOFILE is lowered;
// kNoLimit stands for no limit.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

TEST(ServiceLimits, DescriptorCapsFollowTheOpenFileLimit) {
    const struct {
        uint64_t openFiles;
        int perProcess;  // held by one process's unfinished meshes
        int waiting;     // in the calls of every connection on their way to the service
    } cases[] = {
        {0, 2, 2},         {4, 2, 2},          {16, 2, 4},          {1024, 128, 256},
        {4096, 512, 1024}, {8192, 1024, 2048}, {65536, 4096, 2048}, {kNoLimit, 4096, 2048},
    };
    // Limits 0 and 4 both give the floor of 2 and 2, while 65536 and kNoLimit give the same 4096
    // and 2048.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.openFiles);
        const ServiceLimits limits = ServiceLimits::ForOpenFileLimit(c.openFiles);
        EXPECT_EQ(limits.processDescriptors, c.perProcess);
        EXPECT_EQ(limits.waitingDescriptors, c.waiting);
    }
}

TEST(ServiceLimits, ServiceTakesItsCapsFromTheLimitWhenMade) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // min never raises the soft limit, so setrlimit needs no privilege, and a limit already under
    // 512 stays as it is.
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const LRServerObject server;
    // The limit is restored before checking, so matching caps show the server read them when it
    // was made.
    setrlimit(RLIMIT_NOFILE, &saved);
    const ServiceLimits expected = ServiceLimits::ForOpenFileLimit(lowered.rlim_cur);
    EXPECT_EQ(server.limits().waitingDescriptors, expected.waitingDescriptors);
    EXPECT_EQ(server.waitingBudget().whole().descriptors, expected.waitingDescriptors);
    EXPECT_EQ(server.limits().processDescriptors, expected.processDescriptors);
}

}  // namespace
