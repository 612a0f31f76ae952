#include "OpacityCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Descriptors spent on holding locks; a model with more folds keeps the rest by recency alone (they
// are the newest in the folder).
constexpr size_t kMaxHeldLocks = 256;

constexpr const char* kPartialPrefix = ".partial-";

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

QString SystemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// A fold's file name: the 40 hexadecimal digits of its key and ".png".
bool IsFoldName(const char* name) {
    if (std::strlen(name) != 44 || std::strcmp(name + 40, ".png") != 0)
        return false;
    return std::all_of(name, name + 40,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The regular file at path opened for reading with the lock `operation` taken without waiting, and
// still the file at path once locked (a remover may have taken it away in between); -1 otherwise.
int OpenLocked(const QByteArray& path, int operation) {
    const int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat opened, named;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || flock(fd, operation | LOCK_NB) != 0 ||
        lstat(path.constData(), &named) != 0 || !SameFile(opened, named)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Removes the file at path unless someone holds a lock on it. True when it is gone.
bool RemoveIfUnused(const QByteArray& path) {
    const int fd = OpenLocked(path, LOCK_EX);
    if (fd < 0)
        return false;
    const bool removed = unlink(path.constData()) == 0;
    close(fd);
    return removed;
}

// Writes through write into the open file descriptor; false when anything failed or nothing was
// written.
bool WriteThrough(int descriptor, const std::function<bool(FILE*)>& write) {
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    FILE* file = fdopen(copy, "wb");
    if (!file) {
        close(copy);
        return false;
    }
    bool ok = write(file);
    ok = std::fflush(file) == 0 && !std::ferror(file) && ok;
    ok = std::fclose(file) == 0 && ok;
    struct stat info;
    return ok && fstat(descriptor, &info) == 0 && info.st_size > 0;
}

}  // namespace

OpacityCache::OpacityCache(const QString& folder, int64_t totalBytes, Writing writing)
    : folder_(folder), totalBytes_(totalBytes), writing_(writing) {
    QDir().mkpath(folder_);
    removeLeftovers();
}

OpacityCache::~OpacityCache() {
    for (const auto& [name, fd] : used_)
        if (fd >= 0)
            close(fd);
}

QString OpacityCache::Key(const QStringList& sources, const QByteArray& salt) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArrayLiteral("fold 1\n"));
    for (const QString& source : sources) {
        const QString resolved = QFileInfo(source).canonicalFilePath();
        struct stat info;
        if (resolved.isEmpty() || stat(Native(resolved).constData(), &info) != 0)
            return {};
        hash.addData(resolved.toUtf8());
        const int64_t stamp[] = {int64_t(info.st_dev), int64_t(info.st_ino), int64_t(info.st_size),
                                 int64_t(info.st_mtim.tv_sec), int64_t(info.st_mtim.tv_nsec)};
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(stamp), sizeof stamp));
    }
    hash.addData(salt);
    return QString::fromLatin1(hash.result().toHex());
}

QString OpacityCache::pathOf(const QString& name) const {
    return QDir(folder_).filePath(name);
}

QString OpacityCache::find(const QString& key) {
    const QString name = key + QStringLiteral(".png");
    if (used_.count(name))
        return pathOf(name);
    const int fd = OpenLocked(Native(pathOf(name)), LOCK_SH);
    if (fd < 0)
        return {};
    // Its time is its last use, which the trim goes by.
    futimens(fd, nullptr);
    keep(name, fd);
    return pathOf(name);
}

QString OpacityCache::store(const QString& key, const std::function<bool(FILE*)>& write, QString* why) {
    const QString name = key + QStringLiteral(".png");
    QDir().mkpath(folder_);
    bool unsupported = writing_ == Writing::Named;
    QString path = unsupported ? QString() : storeUnnamed(name, write, &unsupported, why);
    if (unsupported)
        path = storeNamed(name, write, why);
    if (path.isEmpty())
        return {};
    if (trim() > totalBytes_) {
        // Only files in use are left beside it: this one does not fit.
        const int fd = used_[name];
        if (fd >= 0)
            close(fd);
        used_.erase(name);
        RemoveIfUnused(Native(path));
        *why = QStringLiteral("it would take the opacity cache past its total of %1 beside the folds in use")
                   .arg(totalBytes_ >= (1 << 20) ? QStringLiteral("%1 MiB").arg(totalBytes_ >> 20)
                                                 : QStringLiteral("%1 bytes").arg(totalBytes_));
        return {};
    }
    return path;
}

QString OpacityCache::storeUnnamed(const QString& name, const std::function<bool(FILE*)>& write,
                                   bool* unsupported, QString* why) {
    const int fd = open(Native(folder_).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        *unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        *why = SystemError("cannot make a file in the opacity cache");
        return {};
    }
    // Locked before it has a name, so that no trim can take it between the link and its use.
    flock(fd, LOCK_SH);
    if (!WriteThrough(fd, write)) {
        close(fd);
        *why = QStringLiteral("the folded file cannot be written");
        return {};
    }
    const QByteArray path = Native(pathOf(name));
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0) {
        keep(name, fd);
        return pathOf(name);
    }
    const int error = errno;
    close(fd);
    if (error == EEXIST) {
        // Another plug-in made the same fold meanwhile.
        const QString kept = find(name.chopped(4));
        if (kept.isEmpty())
            *why = QStringLiteral("the folded file went away as it was made");
        return kept;
    }
    // Without /proc the unnamed file cannot be given a name.
    *unsupported = error == ENOENT;
    errno = error;
    *why = SystemError("cannot put the folded file in place");
    return {};
}

QString OpacityCache::storeNamed(const QString& name, const std::function<bool(FILE*)>& write, QString* why) {
    static std::atomic<unsigned> counter{0};
    int fd = -1;
    QByteArray partial;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        partial = Native(pathOf(
            QStringLiteral("%1%2-%3").arg(QLatin1String(kPartialPrefix)).arg(getpid()).arg(counter++)));
        fd = open(partial.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
        if (fd < 0)
            continue;
        // A start that cleans up may take the file before its lock is held: then it is made again.
        struct stat opened, named;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &opened) != 0 ||
            lstat(partial.constData(), &named) != 0 || !SameFile(opened, named)) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        *why = SystemError("cannot make a file in the opacity cache");
        return {};
    }
    const QByteArray path = Native(pathOf(name));
    bool linked = false, failed = false;
    if (!WriteThrough(fd, write)) {
        *why = QStringLiteral("the folded file cannot be written");
        failed = true;
    } else if (link(partial.constData(), path.constData()) == 0) {
        linked = true;  // the lock now holds the file under its own name too
    } else if (errno != EEXIST) {
        *why = SystemError("cannot put the folded file in place");
        failed = true;
    }
    unlink(partial.constData());
    if (linked) {
        flock(fd, LOCK_SH);
        keep(name, fd);
        return pathOf(name);
    }
    close(fd);
    if (failed)
        return {};
    // Another plug-in made the same fold meanwhile.
    const QString kept = find(name.chopped(4));
    if (kept.isEmpty())
        *why = QStringLiteral("the folded file went away as it was made");
    return kept;
}

void OpacityCache::keep(const QString& name, int descriptor) {
    if (used_.size() >= kMaxHeldLocks) {
        close(descriptor);
        descriptor = -1;
    }
    used_[name] = descriptor;
}

int64_t OpacityCache::bytesHeld() const {
    int64_t bytes = 0;
    DIR* dir = opendir(Native(folder_).constData());
    if (!dir)
        return 0;
    while (const dirent* entry = readdir(dir)) {
        struct stat info;
        if (IsFoldName(entry->d_name) &&
            fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            bytes += info.st_size;
    }
    closedir(dir);
    return bytes;
}

int64_t OpacityCache::trim() {
    struct Fold {
        timespec used;
        QString name;
        int64_t bytes;
    };
    std::vector<Fold> folds;
    int64_t bytes = 0;
    if (DIR* dir = opendir(Native(folder_).constData())) {
        while (const dirent* entry = readdir(dir)) {
            struct stat info;
            if (!IsFoldName(entry->d_name) ||
                fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
                continue;
            folds.push_back({info.st_mtim, QString::fromLatin1(entry->d_name), int64_t(info.st_size)});
            bytes += info.st_size;
        }
        closedir(dir);
    }
    std::sort(folds.begin(), folds.end(), [](const Fold& a, const Fold& b) {
        if (a.used.tv_sec != b.used.tv_sec)
            return a.used.tv_sec < b.used.tv_sec;
        if (a.used.tv_nsec != b.used.tv_nsec)
            return a.used.tv_nsec < b.used.tv_nsec;
        return a.name < b.name;
    });
    for (const Fold& fold : folds) {
        if (bytes <= totalBytes_)
            break;
        if (!used_.count(fold.name) && RemoveIfUnused(Native(pathOf(fold.name))))
            bytes -= fold.bytes;
    }
    return bytes;
}

void OpacityCache::removeLeftovers() {
    DIR* dir = opendir(Native(folder_).constData());
    if (!dir)
        return;
    std::vector<QString> partials;
    while (const dirent* entry = readdir(dir))
        if (std::strncmp(entry->d_name, kPartialPrefix, std::strlen(kPartialPrefix)) == 0)
            partials.push_back(QString::fromLocal8Bit(entry->d_name));
    closedir(dir);
    // A live writer holds its partial file's lock.
    for (const QString& partial : partials)
        RemoveIfUnused(Native(pathOf(partial)));
}
