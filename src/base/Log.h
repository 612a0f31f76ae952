#pragma once

#include <cstdarg>

// One line on stderr: "YYYY-MM-DD HH:MM:SS.mmm lumaroam[pid]: message". Thread-safe: lines of
// concurrent callers never interleave. A trailing newline in the message is not doubled.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogV(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
