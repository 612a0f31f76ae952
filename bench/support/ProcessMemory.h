#pragma once

// The process's own memory figures, read from /proc, for the benches that print peak memory.

#include <fstream>
#include <string>

// A "Vm...:  123 kB" line of /proc/self/status, in MiB; -1 when absent.
inline double StatusMiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stod(line.substr(prefix.size())) / 1024.0;
    return -1;
}

// Starts a new peak: VmHWM falls back to the current resident size. False where not allowed.
inline bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}
