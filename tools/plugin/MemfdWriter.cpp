#include "MemfdWriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QString SystemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

QDBusUnixFileDescriptor SealedMemfdWith(const void* data, size_t size, QString* error) {
    const int fd = memfd_create("lumaroam-array", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        *error = SystemError("memfd_create");
        return {};
    }
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = SystemError("writing the memfd");
            close(fd);
            return {};
        }
        written += size_t(n);
    }
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        *error = SystemError("sealing the memfd");
        close(fd);
        return {};
    }
    QDBusUnixFileDescriptor descriptor;
    descriptor.giveFileDescriptor(fd);
    return descriptor;
}
