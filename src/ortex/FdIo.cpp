/*
 * Wraps read, write, readv and writev so that each call moves the whole length, retrying after
 * EINTR and continuing after partial transfers. Reads stop at end of file and return the count
 * moved so far. Any other error returns the call's negative result and loses the count already
 * moved. The vectored forms share vectoredAll, which continues from a heap copy of the remaining
 * vectors and never writes to the caller's array.
 */
#include "ortex/FdIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ortex {

ssize_t write_all(int fd, const void* data, size_t length) {
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return n;
        }
        done += size_t(n);
    }
    return ssize_t(done);
}

ssize_t read_all(int fd, void* buffer, size_t length) {
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::read(fd, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return n;
        }
        // A zero read is end of file, so the short count is returned.
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

namespace {

// Gathered or scattered transfer of every vector; after a partial transfer the rest continues
// from a private copy of the vectors with the first one advanced.
template <typename Call>
ssize_t vectoredAll(const struct iovec* vectors, int count, bool stopAtEof, ssize_t noMemory, Call call) {
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += vectors[i].iov_len;
    struct iovec* copy = nullptr;
    const struct iovec* current = vectors;
    int left = count;
    size_t done = 0;
    while (done < total) {
        ssize_t n = call(current, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::free(copy);
            return n;
        }
        if (n == 0 && stopAtEof)
            break;
        done += size_t(n);
        if (done >= total)
            break;
        // Vectors the transfer covered completely are passed over, and skip keeps what remains to
        // trim from the first partial one.
        size_t skip = size_t(n);
        while (left > 0 && skip >= current->iov_len) {
            skip -= current->iov_len;
            ++current;
            --left;
        }
        // The copy is sized once for the vectors then left, and later passes only shrink. current
        // may point into copy, hence memmove. A failed allocation returns -1 for writes and -2 for
        // reads.
        if (!copy) {
            copy = static_cast<struct iovec*>(std::malloc(sizeof(struct iovec) * size_t(left)));
            if (!copy)
                return noMemory;
            std::memcpy(copy, current, sizeof(struct iovec) * size_t(left));
        } else {
            std::memmove(copy, current, sizeof(struct iovec) * size_t(left));
        }
        copy[0].iov_base = static_cast<char*>(copy[0].iov_base) + skip;
        copy[0].iov_len -= skip;
        current = copy;
    }
    std::free(copy);
    return ssize_t(done);
}

}  // namespace

ssize_t writev_all(int fd, const struct iovec* vectors, int count) {
    return vectoredAll(vectors, count, false, -1,
                       [fd](const struct iovec* v, int c) { return ::writev(fd, v, c); });
}

ssize_t readv_all(int fd, const struct iovec* vectors, int count) {
    return vectoredAll(vectors, count, true, -2,
                       [fd](const struct iovec* v, int c) { return ::readv(fd, v, c); });
}

}  // namespace ortex
