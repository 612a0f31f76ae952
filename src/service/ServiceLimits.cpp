#include "service/ServiceLimits.h"

#include <sys/resource.h>

#include <algorithm>

ServiceLimits ServiceLimits::ForOpenFileLimit(uint64_t openFiles) {
    ServiceLimits limits;
    // Two at least: one sealed call carries two.
    limits.processDescriptors = int(std::clamp<uint64_t>(openFiles / 8, 2, 4096));
    limits.waitingDescriptors = int(std::clamp<uint64_t>(openFiles / 4, 2, 2048));
    return limits;
}

ServiceLimits ServiceLimits::ForThisProcess() {
    rlimit limit{};
    // No limit (RLIM_INFINITY) gives the largest shares.
    return ForOpenFileLimit(getrlimit(RLIMIT_NOFILE, &limit) == 0 ? uint64_t(limit.rlim_cur) : 1024);
}
