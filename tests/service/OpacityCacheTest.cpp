// The plug-in's opacity cache on its own: a fold kept by its sources' stamps and reused by later
// runs, the total held by removing the folds used longest ago but never one in use, and no partial
// file outliving its writer.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "OpacityCache.h"

namespace {

// A stand-in for a folded image: `bytes` bytes.
std::function<bool(FILE*)> Bytes(size_t bytes) {
    return
        [bytes](FILE* file) { return std::fwrite(std::string(bytes, 'f').data(), 1, bytes, file) == bytes; };
}

// A key as the cache makes them: 40 hexadecimal digits.
QString KeyNumber(int n) {
    return QStringLiteral("%1").arg(n, 40, 10, QLatin1Char('0'));
}

QString FoldName(int n) {
    return KeyNumber(n) + QStringLiteral(".png");
}

QStringList Entries(const QString& folder) {
    QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    return entries;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void SetLastUse(const QString& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// A child process storing fold 1 in folder: it writes half of it, says so, and waits for a word
// before the rest.
class Writer {
public:
    Writer(const QString& folder, OpacityCache::Writing writing) {
        if (pipe2(ready_, O_CLOEXEC) != 0 || pipe2(go_, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ != 0)
            return;
        OpacityCache cache(folder, OpacityCache::kDefaultTotalBytes, writing);
        QString why;
        const QString stored = cache.store(
            KeyNumber(1),
            [this](FILE* file) {
                if (!Bytes(500)(file) || std::fflush(file) != 0 || write(ready_[1], "w", 1) != 1)
                    return false;
                char word = 0;
                return read(go_[0], &word, 1) == 1 && Bytes(500)(file);
            },
            &why);
        _exit(stored.isEmpty() ? 1 : 0);
    }

    ~Writer() {
        if (pid_ > 0)
            finish(SIGKILL);
        for (int fd : {ready_[0], ready_[1], go_[0], go_[1]})
            if (fd >= 0)
                close(fd);
    }

    // Whether the child is half-way through its file within the deadline.
    bool waitUntilWriting() {
        pollfd ready{ready_[0], POLLIN, 0};
        char word = 0;
        return pid_ > 0 && poll(&ready, 1, 30000) == 1 && read(ready_[0], &word, 1) == 1;
    }

    // Lets the child finish (signal 0) or kills it; its wait status.
    int finish(int signal) {
        if (signal)
            kill(pid_, signal);
        else
            EXPECT_EQ(write(go_[1], "g", 1), 1);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    int ready_[2] = {-1, -1}, go_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace

TEST(OpacityCache, AFoldIsKeyedByItsSourcesStampsAndReusedByLaterRuns) {
    QTemporaryDir home;
    const QString texture = home.filePath("wood.png"), mask = home.filePath("mask.png");
    WriteFile(texture, "texture");
    WriteFile(mask, "mask");
    ASSERT_TRUE(QFile::link(texture, home.filePath("link.png")));
    const QString key = OpacityCache::Key({texture, mask}, {});
    ASSERT_EQ(key.size(), 40);
    EXPECT_EQ(OpacityCache::Key({home.filePath("link.png"), mask}, {}), key)
        << "the same file by another name";
    EXPECT_NE(OpacityCache::Key({mask, texture}, {}), key);
    EXPECT_NE(OpacityCache::Key({texture, mask}, "colour"), key);
    EXPECT_TRUE(OpacityCache::Key({texture, home.filePath("missing.png")}, {}).isEmpty());

    const QString folder = home.filePath("cache");
    QString stored;
    {
        OpacityCache run(folder);
        EXPECT_TRUE(run.find(key).isEmpty());
        QString why;
        stored = run.store(key, Bytes(100), &why);
        ASSERT_FALSE(stored.isEmpty()) << why.toStdString();
    }
    OpacityCache later(folder);
    EXPECT_EQ(later.find(key), stored);
    EXPECT_EQ(QFileInfo(stored).size(), 100);

    // A changed source is folded again.
    WriteFile(mask, "another mask");
    EXPECT_NE(OpacityCache::Key({texture, mask}, {}), key);
}

TEST(OpacityCache, TheTotalIsHeldByRemovingTheFoldsUsedLongestAgoButNotThoseInUse) {
    QTemporaryDir home;
    const QString folder = home.filePath("cache");
    const int64_t total = 3000;  // three folds of 1000 bytes
    auto store = [&](OpacityCache& cache, int n) {
        QString why;
        const QString path = cache.store(KeyNumber(n), Bytes(1000), &why);
        EXPECT_EQ(path.isEmpty(), !why.isEmpty()) << why.toStdString();
        return why;
    };
    {
        OpacityCache earlier(folder, total);
        for (int n : {1, 2, 3})
            store(earlier, n);
    }
    for (int n : {1, 2, 3})
        SetLastUse(QDir(folder).filePath(FoldName(n)), 1000 * n);

    OpacityCache run(folder, total);
    ASSERT_FALSE(run.find(KeyNumber(2)).isEmpty());  // now the newest
    EXPECT_TRUE(store(run, 4).isEmpty());
    EXPECT_EQ(Entries(folder), (QStringList{FoldName(2), FoldName(3), FoldName(4)}));
    EXPECT_TRUE(store(run, 5).isEmpty());
    EXPECT_EQ(Entries(folder), (QStringList{FoldName(2), FoldName(4), FoldName(5)}));

    // A second plug-in finds every fold in use by the first: its own does not fit.
    OpacityCache beside(folder, total);
    EXPECT_TRUE(store(beside, 6).contains("total of 3000 bytes"));
    EXPECT_EQ(Entries(folder), (QStringList{FoldName(2), FoldName(4), FoldName(5)}));
    EXPECT_EQ(beside.bytesHeld(), total);
}

TEST(OpacityCache, APartialFileLivesNoLongerThanItsWriter) {
    struct Case {
        OpacityCache::Writing writing;
        QStringList whileWriting;  // what the folder shows half-way through the write
        QStringList afterTheKill;  // and after the writer was killed there
    };
    const Case cases[] = {{OpacityCache::Writing::Unnamed, {}, {}},
                          {OpacityCache::Writing::Named, {"partial"}, {"partial"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writing == OpacityCache::Writing::Unnamed ? "unnamed" : "named");
        QTemporaryDir home;
        const QString folder = home.filePath("cache");
        QDir().mkpath(folder);
        auto shown = [&] {
            QStringList kinds;
            for (const QString& entry : Entries(folder))
                kinds << (entry.startsWith(".partial-") ? QStringLiteral("partial") : entry);
            return kinds;
        };
        {
            // A start beside a live writer leaves its partial file alone.
            Writer writer(folder, c.writing);
            ASSERT_TRUE(writer.waitUntilWriting());
            EXPECT_EQ(shown(), c.whileWriting);
            OpacityCache beside(folder, OpacityCache::kDefaultTotalBytes, c.writing);
            EXPECT_EQ(shown(), c.whileWriting);
            const int status = writer.finish(0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(shown(), QStringList{FoldName(1)});
            EXPECT_EQ(QFileInfo(QDir(folder).filePath(FoldName(1))).size(), 1000);
        }
        ASSERT_TRUE(QFile::remove(QDir(folder).filePath(FoldName(1))));
        {
            // A writer killed half-way.
            Writer writer(folder, c.writing);
            ASSERT_TRUE(writer.waitUntilWriting());
            const int status = writer.finish(SIGKILL);
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(shown(), c.afterTheKill);
            OpacityCache next(folder, OpacityCache::kDefaultTotalBytes, c.writing);
            EXPECT_EQ(shown(), QStringList{});
        }
    }
}
