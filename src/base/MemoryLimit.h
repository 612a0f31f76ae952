#pragma once

// The memory this process may use: the physical memory, or less where a control group or a
// resource limit of the process says so. Budgets that should follow the machine (the decoded
// textures') are a share of it rather than a constant that is too small on a large machine and too
// large on a small one.

#include <cstdint>
#include <string>

// Where the limits are read from; tests point them at folders of their own.
struct MemoryLimitSources {
    std::string proc = "/proc";              // self/cgroup: the process's control groups
    std::string cgroups = "/sys/fs/cgroup";  // the control-group file systems
    bool resourceLimits = true;              // also RLIMIT_AS and RLIMIT_DATA
    int64_t physical = -1;                   // below 0: asked of the system
};

// The least of: the physical memory; the memory limit of the process's control group and of each
// group above it (version 2's memory.max, version 1's memory.limit_in_bytes); the address-space and
// data-segment limits. A source that cannot be read or says "no limit" does not count. At least
// 64 MiB, so that a limit misread as tiny cannot make a budget of nothing.
int64_t ProcessMemoryLimit(const MemoryLimitSources& sources = MemoryLimitSources());
