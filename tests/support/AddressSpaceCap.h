#pragma once

// The process's address space capped a little above what it holds now, as a machine out of memory
// meets the code under test (an allocation, a thread's stack); lifted again when the object goes.
// For a test's child process: the cap counts every thread's mappings.

#include <sys/resource.h>

#include <cstdio>

class AddressSpaceCap {
public:
    explicit AddressSpaceCap(long long headroomKilobytes) {
        getrlimit(RLIMIT_AS, &saved_);
        long long kilobytes = 0;
        if (FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status))
                if (std::sscanf(line, "VmSize: %lld kB", &kilobytes) == 1)
                    break;
            std::fclose(status);
        }
        rlimit capped = saved_;
        capped.rlim_cur = rlim_t(kilobytes + headroomKilobytes) * 1024;
        setrlimit(RLIMIT_AS, &capped);
    }
    ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &saved_); }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

private:
    rlimit saved_{};
};
