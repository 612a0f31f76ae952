/*
 * Formats a printf-style message behind a local-time stamp with milliseconds, the program's short
 * name and process id, ends it with exactly one newline, and writes the line to stderr in a single
 * call under a static mutex; Log only gathers its arguments and hands them to LogV.
 */
#include "base/Log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

void LogV(const char* format, va_list arguments) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);

    char prefix[96];
    const int prefixLength = std::snprintf(
        prefix, sizeof prefix, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s[%d]: ", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_usec / 1000),
        program_invocation_short_name, int(getpid()));

    // A failed snprintf returns a negative length, which gives an empty prefix rather than a huge
    // size.
    std::string line(prefix, size_t(prefixLength > 0 ? prefixLength : 0));
    va_list copy;
    va_copy(copy, arguments);
    // This call only measures the message; it runs on a copy because a va_list is used up by one
    // pass, and the second vsnprintf needs the original.
    const int messageLength = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (messageLength > 0) {
        const size_t start = line.size();
        line.resize(start + size_t(messageLength) + 1);
        std::vsnprintf(line.data() + start, size_t(messageLength) + 1, format, arguments);
        line.pop_back();  // the terminator vsnprintf wrote
    }
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');

    // One write per line under a lock, so that lines of concurrent threads stay whole.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Log(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    LogV(format, arguments);
    va_end(arguments);
}
