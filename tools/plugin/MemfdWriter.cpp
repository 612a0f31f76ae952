/*
 * Collects bytes in an anonymous memory file made on the first append. It then seals that file
 * against change and hands it to a D-Bus descriptor, which takes ownership. reset and the
 * destructor close whatever the writer still owns. seal leaves the writer empty, so the next
 * append starts a fresh memfd. ReadAllOf reads a descriptor back whole, for callers that fall back
 * to sending the bytes inline.
 */
#include "MemfdWriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QString SystemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

MemfdWriter::~MemfdWriter() {
    reset();
}

void MemfdWriter::reset() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    size_ = 0;
}

bool MemfdWriter::append(const void* data, size_t size, QString* error) {
    if (fd_ < 0) {
        // MFD_ALLOW_SEALING is what lets seal add seals later, and MFD_CLOEXEC keeps the
        // descriptor out of executed children.
        fd_ = memfd_create("lumaroam-array", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd_ < 0) {
            *error = SystemError("memfd_create");
            return false;
        }
    }
    // Written rather than mapped: the kernel fills fresh pages faster than page faults do.
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd_, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure so the loop cannot spin. Bytes already written stay
        // counted in size_, so size() matches the memfd.
        if (n <= 0) {
            *error = SystemError("writing the memfd");
            return false;
        }
        written += size_t(n);
        size_ += size_t(n);
    }
    return true;
}

QByteArray MemfdWriter::readAll() const {
    return ReadAllOf(fd_);
}

QByteArray ReadAllOf(int fd) {
    QByteArray bytes;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0)
        return bytes;
    // pread reads at explicit offsets from 0, so the file position that append left at the end
    // does not matter; a short read keeps only what arrived.
    bytes.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

QDBusUnixFileDescriptor MemfdWriter::seal(QString* error) {
    // A writer that never appended still yields an empty sealed memfd, because an append of size 0
    // only creates it.
    if (fd_ < 0 && !append(nullptr, 0, error))
        return {};
    if (fcntl(fd_, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        *error = SystemError("sealing the memfd");
        return {};
    }
    QDBusUnixFileDescriptor descriptor;
    // The descriptor now owns fd_, so the writer forgets it instead of closing it.
    descriptor.giveFileDescriptor(fd_);
    fd_ = -1;
    size_ = 0;
    return descriptor;
}

QDBusUnixFileDescriptor SealedMemfdWith(const void* data, size_t size, QString* error) {
    MemfdWriter writer;
    return writer.append(data, size, error) ? writer.seal(error) : QDBusUnixFileDescriptor();
}
