#pragma once
// Text output of the codec: formatted writes that flush on the terminal streams, and the one
// process-wide log stream that takes the compressor's progress lines (unset by default).
#include <cstdio>

namespace ortex {

int log_fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a new malloc'd buffer of exactly the needed size; returns the length or -1.
int format_alloc(char** result, const char* format, ...) __attribute__((format(printf, 2, 3)));

void SetLogStream(FILE* stream);
FILE* GetLogStream();
// Writes to the log stream; dropped while none is set.
void codec_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ortex
