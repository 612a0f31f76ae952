// The memory a process may use: the least of the physical memory and the limits of its control
// groups, read from the kernel's files as they stand on version 1 and version 2 systems.

#include "TempFolder.h"
#include "base/MemoryLimit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders first, so a case can name a deep file such as
// user.slice/app/memory.max without preparing its folders.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

}  // namespace

// Each case builds a fake proc and cgroup tree and checks that the least limit wins. In "a
// parent's lower limit", the group's own memory.max is "max", which sets no limit. Its parent
// user.slice holds 2147483648, which is 2 GiB and below the 16 GiB physical figure, so the answer
// is 2 GiB. Ancestors are read as well as the group itself.
TEST(MemoryLimit, TheLeastOfPhysicalMemoryAndEveryControlGroupAbove) {
    constexpr int64_t GiB = int64_t(1) << 30;
    const struct {
        const char* what;
        const char* groups;                                      // /proc/self/cgroup
        std::vector<std::pair<const char*, const char*>> files;  // under the cgroup root
        int64_t expected;
    } cases[] = {
        {"no groups", "", {}, 16 * GiB},
        {"version 2 without a limit",
         "0::/user.slice/app\n",
         {{"user.slice/app/memory.max", "max\n"}},
         16 * GiB},
        {"version 2, the group's own limit",
         "0::/user.slice/app\n",
         {{"user.slice/app/memory.max", "4294967296\n"}, {"user.slice/memory.max", "max\n"}},
         4 * GiB},
        {"version 2, a parent's lower limit",
         "0::/user.slice/app\n",
         {{"user.slice/app/memory.max", "max\n"}, {"user.slice/memory.max", "2147483648\n"}},
         2 * GiB},
        {"version 1's memory controller among others",
         "4:cpu,memory:/box\n3:pids:/\n",
         {{"memory/box/memory.limit_in_bytes", "1073741824\n"},
          {"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         1 * GiB},
        {"a limit past the physical memory", "0::/a\n", {{"a/memory.max", "68719476736\n"}}, 16 * GiB},
        {"a group path that climbs is not followed", "0::/../../etc\n", {}, 16 * GiB},
        {"garbage", "0::/a\n", {{"a/memory.max", "-5 bytes\n"}}, 16 * GiB},
        {"a tiny limit keeps a floor", "0::/a\n", {{"a/memory.max", "4096\n"}}, int64_t(64) << 20},
    };
    // 68719476736 is 64 GiB, above the physical 16 GiB, so physical memory wins. A 4096-byte limit
    // is raised to the 64 MiB floor.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case keeps one case's files out of the next, and it is removed when
        // the iteration ends.
        TempFolder folder;
        MemoryLimitSources sources;
        sources.proc = folder.file("proc");
        sources.cgroups = folder.file("cgroup");
        // With this off and physical fixed at 16 GiB, the expected values depend only on the files
        // written here, not on the machine running the test.
        sources.resourceLimits = false;
        sources.physical = 16 * GiB;
        // Written even when empty, so "no groups" reads an empty file, not a missing one.
        Write(fs::path(sources.proc) / "self/cgroup", c.groups);
        for (const auto& [name, text] : c.files)
            Write(fs::path(sources.cgroups) / name, text);
        EXPECT_EQ(ProcessMemoryLimit(sources), c.expected);
    }
}

// Checks only the same 64 MiB floor the tiny-limit case expects, since the real limit varies by
// machine.
TEST(MemoryLimit, ThisProcessHasOne) {
    const int64_t limit = ProcessMemoryLimit();
    EXPECT_GE(limit, int64_t(64) << 20);
}
