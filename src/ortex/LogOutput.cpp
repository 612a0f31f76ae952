/*
 * Formats text to stdio streams and flushes stdout and stderr after each write. It also holds one
 * atomic, process-wide stream, which codec_log uses when it is set.
 */
#include "ortex/LogOutput.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>

namespace ortex {

namespace {

std::atomic<FILE*> gLogStream{nullptr};

int vlog(FILE* stream, const char* format, va_list args) {
    // A null stream writes nothing and counts as 0 characters.
    if (!stream)
        return 0;
    int n = std::vfprintf(stream, format, args);
    if (stream == stdout || stream == stderr)
        std::fflush(stream);
    return n;
}

}  // namespace

int log_fprintf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vlog(stream, format, args);
    va_end(args);
    return n;
}

int log_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vlog(stdout, format, args);
    va_end(args);
    return n;
}

int format_alloc(char** result, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass consumes a va_list, so it runs on a copy and args stays unused for the
    // real write.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length or a failed malloc leaves *result null and returns -1.
    char* buffer = n >= 0 ? static_cast<char*>(std::malloc(size_t(n) + 1)) : nullptr;
    if (!buffer) {
        va_end(args);
        *result = nullptr;
        return -1;
    }
    std::vsnprintf(buffer, size_t(n) + 1, format, args);
    va_end(args);
    *result = buffer;
    return n;
}

void SetLogStream(FILE* stream) {
    gLogStream.store(stream);
}

FILE* GetLogStream() {
    return gLogStream.load();
}

void codec_log(const char* format, ...) {
    FILE* stream = gLogStream.load();
    if (!stream)
        return;
    va_list args;
    va_start(args, format);
    vlog(stream, format, args);
    va_end(args);
}

}  // namespace ortex
