#pragma once
// Whole-buffer reads and writes on file descriptors; an interrupted call is retried.
#include <sys/types.h>
#include <sys/uio.h>

namespace ortex {

ssize_t write_all(int fd, const void* data, size_t length);
ssize_t read_all(int fd, void* buffer, size_t length);               // stops early at end of file
ssize_t writev_all(int fd, const struct iovec* vectors, int count);  // -1 when out of memory
ssize_t readv_all(int fd, const struct iovec* vectors, int count);   // -2 when out of memory

}  // namespace ortex
