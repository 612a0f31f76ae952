#include "OpacityCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr const char* kPartialPrefix = ".partial-";
// The folder of the running plug-ins' folders of claims, each named "run-" and 16 hexadecimal digits.
constexpr const char* kRunsFolder = ".in-use";
constexpr const char* kRunPrefix = "run-";

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

QString SystemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool IsHex(const char* begin, const char* end) {
    return std::all_of(begin, end, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A fold's file name: the 40 hexadecimal digits of its key and ".png".
bool IsFoldName(const char* name) {
    return std::strlen(name) == 44 && std::strcmp(name + 40, ".png") == 0 && IsHex(name, name + 40);
}

bool IsRunName(const char* name) {
    const size_t prefix = std::strlen(kRunPrefix);
    return std::strlen(name) == prefix + 16 && std::strncmp(name, kRunPrefix, prefix) == 0 &&
           IsHex(name + prefix, name + prefix + 16);
}

// A name for a new run's folder; unique enough that a clash only costs another try.
QByteArray NewRunName() {
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        bits = uint64_t(getpid()) << 40 ^ uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 20;
    }
    bits ^= counter++;
    char name[32];
    std::snprintf(name, sizeof name, "%s%016llx", kRunPrefix, static_cast<unsigned long long>(bits));
    return name;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether descriptor is still the entry name of the folder open as folder.
bool StillNamed(int folder, const char* name, int descriptor) {
    struct stat opened, named;
    return fstat(descriptor, &opened) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(opened, named);
}

int OpenFolderAt(int folder, const char* name) {
    return openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Calls each with the name of every entry of the open folder (which may remove that entry).
void ForEachEntry(int folder, const std::function<void(const char*)>& each) {
    const int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            close(copy);
        return;
    }
    while (const dirent* entry = readdir(dir))
        each(entry->d_name);
    closedir(dir);
}

// Unlinks the folds that the open run folder claims.
void EmptyRunFolder(int run) {
    ForEachEntry(run, [run](const char* name) {
        if (IsFoldName(name))
            unlinkat(run, name, 0);
    });
}

// Links source (a path; flags as linkat takes them) into folder as name, where it must end up as
// the file open as descriptor: an entry of that name for another file is replaced. False, with
// errno, when it could not be.
bool LinkAs(const QByteArray& source, int folder, const char* name, int flags, int descriptor) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (linkat(AT_FDCWD, source.constData(), folder, name, flags) != 0 && errno != EEXIST)
            return false;
        if (StillNamed(folder, name, descriptor))
            return true;
        unlinkat(folder, name, 0);
    }
    errno = ESTALE;
    return false;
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

// Removes the file at path unless someone holds a lock on it, or (claims) a running plug-in has
// claimed it: a claim is a second name. True when it is gone.
bool RemoveIfUnused(const QByteArray& path, bool claims) {
    const int fd = OpenLocked(path, LOCK_EX);
    if (fd < 0)
        return false;
    // Counted under the lock: a plug-in claims a fold before the fold has its name in the folder, or
    // while it holds the fold's shared lock.
    struct stat info;
    const bool removed =
        (!claims || (fstat(fd, &info) == 0 && info.st_nlink == 1)) && unlink(path.constData()) == 0;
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
    if (run_ < 0)
        return;
    EmptyRunFolder(run_);
    if (const int runs = openRuns(); runs >= 0) {
        if (StillNamed(runs, runName_.constData(), run_))
            unlinkat(runs, runName_.constData(), AT_REMOVEDIR);
        close(runs);
    }
    close(run_);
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
    const QByteArray path = Native(pathOf(name));
    const int fd = OpenLocked(path, LOCK_SH);
    if (fd < 0)
        return {};
    // Claimed under the lock: a trim counts a fold's names under its own exclusive lock, so it
    // either sees the claim or has removed the file before this look.
    QString why;
    const bool claimed = claim(name, path, 0, fd, &why);
    // Its time is its last use, which the trim goes by.
    if (claimed)
        futimens(fd, nullptr);
    close(fd);
    if (!claimed)
        return {};
    used_.insert(name);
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
        unclaim(name);
        used_.erase(name);
        RemoveIfUnused(Native(path), true);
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
    if (!WriteThrough(fd, write)) {
        close(fd);
        *why = QStringLiteral("the folded file cannot be written");
        return {};
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // Claimed before it has a name in the folder, so that no trim can take it between the two.
    if (!claim(name, self, AT_SYMLINK_FOLLOW, fd, why)) {
        // Without /proc the unnamed file cannot be given a name.
        *unsupported = errno == ENOENT;
        close(fd);
        return {};
    }
    const QByteArray path = Native(pathOf(name));
    if (linkat(AT_FDCWD, self, AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0) {
        close(fd);
        used_.insert(name);
        return pathOf(name);
    }
    const int error = errno;
    unclaim(name);
    close(fd);
    if (error == EEXIST) {
        // Another plug-in made the same fold meanwhile.
        const QString kept = find(name.chopped(4));
        if (kept.isEmpty())
            *why = QStringLiteral("the folded file went away as it was made");
        return kept;
    }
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
    bool claimed = false, linked = false, failed = false;
    if (!WriteThrough(fd, write)) {
        *why = QStringLiteral("the folded file cannot be written");
        failed = true;
    } else if (!(claimed = claim(name, partial, 0, fd, why))) {
        // Claimed before it has its own name, so that no trim can take it between the two.
        failed = true;
    } else if (link(partial.constData(), path.constData()) == 0) {
        linked = true;
    } else if (errno != EEXIST) {
        *why = SystemError("cannot put the folded file in place");
        failed = true;
    }
    unlink(partial.constData());
    if (linked) {
        close(fd);
        used_.insert(name);
        return pathOf(name);
    }
    if (claimed)
        unclaim(name);
    close(fd);
    if (failed)
        return {};
    // Another plug-in made the same fold meanwhile.
    const QString kept = find(name.chopped(4));
    if (kept.isEmpty())
        *why = QStringLiteral("the folded file went away as it was made");
    return kept;
}

bool OpacityCache::openRun(QString* why) {
    if (run_ >= 0)
        return true;
    const int runs =
        mkdir(Native(pathOf(kRunsFolder)).constData(), 0700) == 0 || errno == EEXIST ? openRuns() : -1;
    if (runs < 0) {
        *why = SystemError("cannot open the opacity cache's folder of folds in use");
        return false;
    }
    for (int attempt = 0; attempt < 100 && run_ < 0; ++attempt) {
        const QByteArray name = NewRunName();
        if (mkdirat(runs, name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        const int fd = OpenFolderAt(runs, name.constData());
        // A trim may take the empty folder for a dead run's before its lock is held: then another is
        // made.
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(runs, name.constData(), fd)) {
            run_ = fd;
            runName_ = name;
        } else if (fd >= 0) {
            close(fd);
        }
    }
    if (run_ < 0)
        *why = SystemError("cannot make a folder of folds in use in the opacity cache");
    close(runs);
    return run_ >= 0;
}

bool OpacityCache::claim(const QString& name, const QByteArray& source, int flags, int descriptor,
                         QString* why) {
    if (!openRun(why))
        return false;
    if (LinkAs(source, run_, name.toLatin1().constData(), flags, descriptor))
        return true;
    const int error = errno;
    *why = SystemError("cannot mark the folded file in use");
    errno = error;
    return false;
}

void OpacityCache::unclaim(const QString& name) {
    if (run_ >= 0)
        unlinkat(run_, name.toLatin1().constData(), 0);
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

int OpacityCache::openRuns() const {
    return open(Native(pathOf(kRunsFolder)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void OpacityCache::removeDeadRuns() const {
    const int runs = openRuns();
    if (runs < 0)
        return;
    ForEachEntry(runs, [runs](const char* name) {
        if (!IsRunName(name))
            return;
        const int run = OpenFolderAt(runs, name);
        if (run < 0)
            return;
        // A running plug-in holds its folder's lock.
        if (flock(run, LOCK_EX | LOCK_NB) == 0 && StillNamed(runs, name, run)) {
            EmptyRunFolder(run);
            unlinkat(runs, name, AT_REMOVEDIR);
        }
        close(run);
    });
    close(runs);
}

int64_t OpacityCache::trim() {
    struct Fold {
        timespec used;
        QString name;
        int64_t bytes;
    };
    // Claims of runs that are gone would keep their folds.
    removeDeadRuns();
    std::vector<Fold> folds;
    int64_t bytes = 0;
    if (DIR* dir = opendir(Native(folder_).constData())) {
        while (const dirent* entry = readdir(dir)) {
            struct stat info;
            if (!IsFoldName(entry->d_name) ||
                fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
                continue;
            bytes += info.st_size;
            // One claimed already is in use: looked at again only under its lock.
            if (info.st_nlink == 1)
                folds.push_back({info.st_mtim, QString::fromLatin1(entry->d_name), int64_t(info.st_size)});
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
        if (RemoveIfUnused(Native(pathOf(fold.name)), true))
            bytes -= fold.bytes;
    }
    return bytes;
}

void OpacityCache::removeLeftovers() {
    removeDeadRuns();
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
        RemoveIfUnused(Native(pathOf(partial)), false);
}
