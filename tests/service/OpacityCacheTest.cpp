// The plug-in's opacity cache on its own: a fold kept by its sources' stamps and reused by later
// runs, the total held by removing the folds used longest ago but never one that a running plug-in
// uses, however many it uses, and no partial file or claim outliving its writer.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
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

// A child process running body, whose result is its exit status; body may tell the parent a number
// and wait for its word.
class Child {
public:
    explicit Child(const std::function<int(Child&)>& body) {
        if (pipe2(told_, O_CLOEXEC) != 0 || pipe2(go_, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            closeEnd(told_[0]), closeEnd(go_[1]);
            _exit(body(*this));
        }
        // Each side keeps only its own ends, so that a child that ends says so.
        closeEnd(told_[1]), closeEnd(go_[0]);
    }

    ~Child() {
        if (pid_ > 0)
            finish(SIGKILL);
        for (int fd : {told_[0], told_[1], go_[0], go_[1]})
            if (fd >= 0)
                close(fd);
    }

    // In the child.
    bool tell(int number) { return write(told_[1], &number, sizeof number) == sizeof number; }
    bool awaitWord() {
        char word = 0;
        return read(go_[0], &word, 1) == 1;
    }

    // What the child told within the deadline.
    std::optional<int> heard() {
        pollfd told{told_[0], POLLIN, 0};
        int number = 0;
        if (pid_ > 0 && poll(&told, 1, 30000) == 1 && read(told_[0], &number, sizeof number) == sizeof number)
            return number;
        return std::nullopt;
    }

    // Gives the child its word (signal 0) or kills it; its wait status.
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
    static void closeEnd(int& fd) {
        close(fd);
        fd = -1;
    }

    int told_[2] = {-1, -1}, go_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// A plug-in storing fold 1 in folder: it writes half of it, says so, and waits for a word before
// the rest.
std::unique_ptr<Child> Writer(const QString& folder, OpacityCache::Writing writing) {
    return std::make_unique<Child>([folder, writing](Child& self) {
        OpacityCache cache(folder, OpacityCache::kDefaultTotalBytes, writing);
        QString why;
        const QString stored = cache.store(
            KeyNumber(1),
            [&self](FILE* file) {
                return Bytes(500)(file) && std::fflush(file) == 0 && self.tell(0) && self.awaitWord() &&
                       Bytes(500)(file);
            },
            &why);
        return stored.isEmpty() ? 1 : 0;
    });
}

int OpenDescriptors() {
    return int(
        QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

QStringList RunFolders(const QString& folder) {
    return QDir(QDir(folder).filePath(".in-use"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
}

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
            auto writer = Writer(folder, c.writing);
            ASSERT_TRUE(writer->heard().has_value());
            EXPECT_EQ(shown(), c.whileWriting);
            OpacityCache beside(folder, OpacityCache::kDefaultTotalBytes, c.writing);
            EXPECT_EQ(shown(), c.whileWriting);
            const int status = writer->finish(0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(shown(), QStringList{FoldName(1)});
            EXPECT_EQ(QFileInfo(QDir(folder).filePath(FoldName(1))).size(), 1000);
        }
        ASSERT_TRUE(QFile::remove(QDir(folder).filePath(FoldName(1))));
        {
            // A writer killed half-way.
            auto writer = Writer(folder, c.writing);
            ASSERT_TRUE(writer->heard().has_value());
            const int status = writer->finish(SIGKILL);
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(shown(), c.afterTheKill);
            OpacityCache next(folder, OpacityCache::kDefaultTotalBytes, c.writing);
            EXPECT_EQ(shown(), QStringList{});
        }
    }
}

TEST(OpacityCache, ARunningPluginsFoldsStayHoweverManyAndGoWithIt) {
    // A plug-in finds 150 folds of an earlier run and makes 150 more (ten bytes each), on no more than
    // one descriptor. Beside it, a run with a total of 100 bytes removes the five folds no one uses
    // and none of the 300: its own fold does not fit. Once the plug-in is killed, a run with a total
    // of 10 bytes removes all 300 and keeps its own. The same where files cannot be made unnamed.
    QStringList running;
    for (int n = 1; n <= 300; ++n)
        running << FoldName(n);
    running.sort();
    for (const OpacityCache::Writing writing :
         {OpacityCache::Writing::Unnamed, OpacityCache::Writing::Named}) {
        SCOPED_TRACE(writing == OpacityCache::Writing::Unnamed ? "unnamed" : "named");
        QTemporaryDir home;
        const QString folder = home.filePath("cache");
        auto store = [&](OpacityCache& cache, int n) {
            QString why;
            cache.store(KeyNumber(n), Bytes(10), &why);
            return why;
        };
        auto cache = [&](int64_t total) { return std::make_unique<OpacityCache>(folder, total, writing); };
        {
            auto earlier = cache(OpacityCache::kDefaultTotalBytes);
            for (int n : {1001, 1002, 1003, 1004, 1005})
                ASSERT_EQ(store(*earlier, n), "");
            for (int n = 1; n <= 150; ++n)
                ASSERT_EQ(store(*earlier, n), "");
        }

        Child plugin([&](Child& self) {
            const int before = OpenDescriptors();
            auto run = cache(OpacityCache::kDefaultTotalBytes);
            int kept = 0;
            for (int n = 1; n <= 150; ++n)
                kept += !run->find(KeyNumber(n)).isEmpty();
            for (int n = 151; n <= 300; ++n)
                kept += store(*run, n).isEmpty();
            if (kept != 300)
                return 1;
            self.tell(OpenDescriptors() - before);
            return self.awaitWord() ? 0 : 1;
        });
        const std::optional<int> descriptors = plugin.heard();
        ASSERT_TRUE(descriptors.has_value()) << "the plug-in could not keep its 300 folds";
        EXPECT_LE(*descriptors, 1);
        EXPECT_TRUE(store(*cache(100), 2000).contains("total of 100 bytes"));
        EXPECT_EQ(Entries(folder), running);
        EXPECT_TRUE(WIFSIGNALED(plugin.finish(SIGKILL)));
        EXPECT_EQ(RunFolders(folder).size(), 1) << "the killed plug-in's";

        auto after = cache(10);
        EXPECT_EQ(store(*after, 3000), "");
        EXPECT_EQ(Entries(folder), QStringList{FoldName(3000)});
        EXPECT_EQ(RunFolders(folder).size(), 1) << "its own";
    }
}

TEST(OpacityCache, AClaimAndARemovalOfOneFoldExcludeEachOther) {
    // A plug-in claims a fold under its shared lock and a trim removes one under its exclusive lock,
    // neither waiting: a plug-in that finds a trim at the fold does not use it, and a trim that finds
    // a plug-in there leaves it, though the fold has no claim yet.
    QTemporaryDir home;
    const QString folder = home.filePath("cache");
    const QString path = QDir(folder).filePath(FoldName(1));
    {
        OpacityCache earlier(folder);
        QString why;
        ASSERT_EQ(earlier.store(KeyNumber(1), Bytes(10), &why), path) << why.toStdString();
    }
    // The fold's names: 0 once removed, 2 once claimed.
    auto names = [&] {
        struct stat info;
        return stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_nlink) : 0;
    };
    const int held = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);

    ASSERT_EQ(flock(held, LOCK_EX), 0);
    {
        OpacityCache run(folder);
        EXPECT_EQ(run.find(KeyNumber(1)), "");
        EXPECT_EQ(names(), 1);
    }

    ASSERT_EQ(flock(held, LOCK_SH), 0);
    {
        OpacityCache trimming(folder, 10);
        QString why;
        EXPECT_EQ(trimming.store(KeyNumber(2), Bytes(10), &why), "");
        EXPECT_EQ(names(), 1);
    }
    close(held);

    OpacityCache run(folder);
    EXPECT_EQ(run.find(KeyNumber(1)), path);
    EXPECT_EQ(names(), 2);
}

TEST(OpacityCache, HostileEntriesWhereClaimsAreKeptAreNotFollowed) {
    // The folder of claims, or a dead run's folder in it, is a link to a folder elsewhere that holds
    // a file with a fold's name: no claim is made there and nothing there is removed; a fold that
    // cannot be claimed is not kept, with the reason.
    struct Case {
        const char* linkAt;  // in the cache folder
        bool claims;         // whether a new run can still claim its folds
    };
    const Case cases[] = {{".in-use", false}, {".in-use/run-0123456789abcdef", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linkAt);
        QTemporaryDir home;
        const QString folder = home.filePath("cache"), elsewhere = home.filePath("elsewhere");
        ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath(".in-use")) && QDir().mkpath(elsewhere));
        WriteFile(QDir(elsewhere).filePath(FoldName(7)), "someone else's");
        const QString link = QDir(folder).filePath(c.linkAt);
        QDir(link).removeRecursively();
        ASSERT_TRUE(QFile::link(elsewhere, link));

        OpacityCache run(folder, 10);
        QString why;
        const QString stored = run.store(KeyNumber(1), Bytes(10), &why);
        EXPECT_EQ(stored.isEmpty(), !c.claims) << why.toStdString();
        EXPECT_EQ(why.contains("in use"), !c.claims) << why.toStdString();
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), QStringList{FoldName(7)});
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(Entries(folder), c.claims ? QStringList{FoldName(1)} : QStringList{});
    }
}
