/*
 * Checks that a descriptor is a fully sealed memfd of exactly the announced size, then either maps
 * it read-only into a move-only SealedMemfd or leaves the caller to copy its bytes with ReadAt.
 * Check stops at the first failed test and puts the reason in *error. Map runs Check before
 * anything is mapped, and a process-wide counter records each non-empty mapping made.
 */
#include "service/SealedMemfd.h"

#include <QStringList>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// A tally read only by MappingCount; no other data depends on it, so relaxed ordering is enough.
std::atomic<uint64_t> gMappings{0};

// Checked as a subset: a memfd carrying further seals besides these four passes as well.
constexpr int kRequiredSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

QString SystemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// A memfd's link in /proc names it "/memfd:<name>"; a file, pipe or socket names something else.
bool IsMemfd(int fd) {
    // readlink does not end the text with a null and may cut it at 64 bytes; only the first seven
    // bytes are compared, so neither matters, and a failed readlink (-1) gives false.
    char link[64];
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = readlink(path.constData(), link, sizeof link);
    return n >= 7 && std::memcmp(link, "/memfd:", 7) == 0;
}

// Names the absent seals in a fixed order; for example, a memfd sealed only against write and grow
// gives "shrink, seal".
QString MissingSeals(int seals) {
    QStringList missing;
    if (!(seals & F_SEAL_WRITE))
        missing << QStringLiteral("write");
    if (!(seals & F_SEAL_SHRINK))
        missing << QStringLiteral("shrink");
    if (!(seals & F_SEAL_GROW))
        missing << QStringLiteral("grow");
    if (!(seals & F_SEAL_SEAL))
        missing << QStringLiteral("seal");
    return missing.join(QStringLiteral(", "));
}

}  // namespace

std::optional<SealedMemfd> SealedMemfd::Map(int fd, size_t expectedBytes, QString* error) {
    if (!Check(fd, expectedBytes, error))
        return std::nullopt;
    // A zero-size memfd passes Check, but mmap refuses a zero length, so an empty object with null
    // data is returned; nothing is counted, and nothing is unmapped later.
    if (expectedBytes == 0)
        return SealedMemfd(nullptr, 0);
    // Populated at once: one call instead of a page fault per page while the bytes are checked.
    void* mapped = mmap(nullptr, expectedBytes, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) {
        *error = SystemError("cannot map the memfd");
        return std::nullopt;
    }
    gMappings.fetch_add(1, std::memory_order_relaxed);
    return SealedMemfd(mapped, expectedBytes);
}

uint64_t SealedMemfd::MappingCount() {
    return gMappings.load(std::memory_order_relaxed);
}

// pread may return fewer bytes than asked. The loop moves past short reads and retries on EINTR.
// It gives false on an error, or on end of file (0) before all bytes have arrived.
bool SealedMemfd::ReadAt(int fd, size_t offset, size_t bytes, void* out) {
    char* at = static_cast<char*>(out);
    while (bytes > 0) {
        const ssize_t n = pread(fd, at, bytes, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n, offset += size_t(n), bytes -= size_t(n);
    }
    return true;
}

bool SealedMemfd::Check(int fd, size_t expectedBytes, QString* error) {
    if (expectedBytes > kMaxSealedArrayBytes) {
        *error = QStringLiteral("an array of %1 bytes is above the limit of %2 bytes a descriptor")
                     .arg(expectedBytes)
                     .arg(kMaxSealedArrayBytes);
        return false;
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *error = QStringLiteral("the descriptor is not open");
        return false;
    }
    if (!S_ISREG(st.st_mode) || !IsMemfd(fd)) {
        *error = QStringLiteral("the descriptor is not a memfd");
        return false;
    }
    // Seals first: once they are all set the size read next cannot change.
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0) {
        *error = SystemError("cannot read the memfd's seals");
        return false;
    }
    if ((seals & kRequiredSeals) != kRequiredSeals) {
        *error = QStringLiteral("the memfd is not sealed against: %1").arg(MissingSeals(seals));
        return false;
    }
    if (fstat(fd, &st) != 0) {
        *error = SystemError("cannot read the memfd's size");
        return false;
    }
    // A negative size is refused before the cast, which would otherwise turn it into a huge
    // unsigned value.
    if (st.st_size < 0 || size_t(st.st_size) != expectedBytes) {
        *error = QStringLiteral("the memfd holds %1 bytes, %2 announced")
                     .arg(qint64(st.st_size))
                     .arg(expectedBytes);
        return false;
    }
    return true;
}

// The moved-from object is left null and zero, so its destructor unmaps nothing and the mapping is
// released once.
SealedMemfd::SealedMemfd(SealedMemfd&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

SealedMemfd::~SealedMemfd() {
    if (data_)
        munmap(const_cast<void*>(data_), size_);
}

QByteArray SealedMemfd::bytes() const {
    return QByteArray::fromRawData(static_cast<const char*>(data_), qsizetype(size_));
}
