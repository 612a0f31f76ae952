// The service's caps that follow the process's open-file limit.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <limits>

#include "service/DBusDispatchObject.h"
#include "service/LRServerObject.h"
#include "service/PeerBudget.h"

namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

TEST(ServiceLimits, DescriptorCapsFollowTheOpenFileLimit) {
    const struct {
        uint64_t openFiles;
        int perPeer;  // held by one connection's unfinished meshes
        int waiting;  // in the calls of every connection on their way to the service
    } cases[] = {
        {0, 2, 2},         {4, 2, 2},          {16, 2, 4},          {1024, 128, 256},
        {4096, 512, 1024}, {8192, 1024, 2048}, {65536, 4096, 2048}, {kNoLimit, 4096, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.openFiles);
        EXPECT_EQ(PeerLimits::ForOpenFileLimit(c.openFiles).descriptors, c.perPeer);
        EXPECT_EQ(DBusDispatchObject::WaitingDescriptorsForOpenFileLimit(c.openFiles), c.waiting);
    }
}

TEST(ServiceLimits, ServiceTakesItsCapsFromTheLimitWhenMade) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const LRServerObject server;
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(server.waitingDescriptorLimit(),
              DBusDispatchObject::WaitingDescriptorsForOpenFileLimit(lowered.rlim_cur));
    EXPECT_EQ(server.peerLimits().descriptors, PeerLimits::ForOpenFileLimit(lowered.rlim_cur).descriptors);
}

}  // namespace
