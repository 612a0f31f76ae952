#pragma once

// FreeImage reading through a stdio stream that the caller opened (and checked). Include after
// <FreeImage.h>.

#include <FreeImage.h>

#include <cstdio>

inline FreeImageIO StdioFreeImageIO() {
    FreeImageIO io{};
    io.read_proc = [](void* buffer, unsigned size, unsigned count, fi_handle handle) -> unsigned {
        return unsigned(std::fread(buffer, size, count, static_cast<FILE*>(handle)));
    };
    io.seek_proc = [](fi_handle handle, long offset, int origin) -> int {
        return std::fseek(static_cast<FILE*>(handle), offset, origin);
    };
    io.tell_proc = [](fi_handle handle) -> long { return std::ftell(static_cast<FILE*>(handle)); };
    return io;
}
