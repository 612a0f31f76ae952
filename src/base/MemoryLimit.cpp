#include "base/MemoryLimit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace {

constexpr int64_t kFloorBytes = int64_t(64) << 20;
constexpr int64_t kNoLimit = INT64_MAX;

// The first bytes of a small kernel file (they report a size of 0, so it is read, not sized); empty
// when it cannot be opened. Only what fits the buffer is read: these files are a line or a few.
std::string ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    char buffer[4096];
    std::string text;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() + size_t(n) > sizeof buffer)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return text;
}

// A limit file's number ("max" or what does not parse: no limit).
int64_t ParseLimit(const std::string& text) {
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return kNoLimit;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || value > uint64_t(kNoLimit))
        return kNoLimit;
    return int64_t(value);
}

// The least limit of the group at path and every group above it, down to the file system's root.
int64_t GroupLimit(const std::string& root, std::string path, const char* file) {
    int64_t limit = kNoLimit;
    for (;;) {
        if (path.find("..") != std::string::npos)
            return limit;  // a group path never climbs; one that does is not read
        limit = std::min(limit, ParseLimit(ReadSmallFile(root + path + "/" + file)));
        if (path.empty() || path == "/")
            return limit;
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
}

// The control-group limits named by /proc/self/cgroup: "0::/path" (version 2) and
// "N:...memory...:/path" (version 1).
int64_t ControlGroupLimit(const MemoryLimitSources& sources) {
    const std::string groups = ReadSmallFile(sources.proc + "/self/cgroup");
    int64_t limit = kNoLimit;
    size_t start = 0;
    while (start < groups.size()) {
        size_t end = groups.find('\n', start);
        if (end == std::string::npos)
            end = groups.size();
        const std::string line = groups.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            limit = std::min(limit, GroupLimit(sources.cgroups, path, "memory.max"));
            limit = std::min(limit, GroupLimit(sources.cgroups + "/unified", path, "memory.max"));
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            limit = std::min(limit, GroupLimit(sources.cgroups + "/memory", path, "memory.limit_in_bytes"));
        }
    }
    return limit;
}

int64_t ResourceLimit(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > rlim_t(kNoLimit))
        return kNoLimit;
    return int64_t(limit.rlim_cur);
}

int64_t PhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0)
        return kNoLimit;
    return int64_t(pages) * int64_t(pageBytes);
}

}  // namespace

int64_t ProcessMemoryLimit(const MemoryLimitSources& sources) {
    int64_t limit = sources.physical >= 0 ? sources.physical : PhysicalMemory();
    limit = std::min(limit, ControlGroupLimit(sources));
    if (sources.resourceLimits)
        limit = std::min({limit, ResourceLimit(RLIMIT_AS), ResourceLimit(RLIMIT_DATA)});
    if (limit == kNoLimit)
        limit = int64_t(4) << 30;  // nothing said: a modest machine
    return std::max(limit, kFloorBytes);
}
