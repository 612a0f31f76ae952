#pragma once

// The folded opacity maps that the plug-in keeps between runs, in a folder of their own: one PNG per
// distinct fold, named by a key made of its source files' identity and contents stamp (so a changed
// source is folded again) and reused by every material and every run that asks for the same fold.
//
// The folder is held to a total size by removing the files used longest ago. A file that a running
// plug-in's model names is never removed: each running plug-in keeps a folder of its own in the
// cache, locked for as long as it runs, with a hard link to every fold its model names, and a fold
// is removed only while it has no other name and no one holds its lock. One descriptor holds a run's
// folds however many there are; a run killed outright leaves an unlocked folder, which the next trim
// or start removes with its links. A file appears only whole: it is written unnamed and linked into
// place once complete, so a writer killed half-way leaves nothing behind. Where the file system
// cannot make unnamed files, it is written under a partial name that its writer keeps locked; the
// next start removes those whose writer is gone.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>

class OpacityCache {
public:
    // A few models' worth of folds at the viewer's largest texture size.
    static constexpr int64_t kDefaultTotalBytes = int64_t(1) << 30;

    // How a fold is written: unnamed and linked into place, or (the fallback, also for tests) under
    // a partial name that is then linked to its own.
    enum class Writing {
        Unnamed,
        Named
    };

    // Makes the folder when missing and removes what dead writers left in it.
    explicit OpacityCache(const QString& folder, int64_t totalBytes = kDefaultTotalBytes,
                          Writing writing = Writing::Unnamed);
    ~OpacityCache();
    OpacityCache(const OpacityCache&) = delete;
    OpacityCache& operator=(const OpacityCache&) = delete;

    // The key of a fold of these source files, each by its resolved path, device, inode, size and
    // modification time, and `salt` for whatever else the result depends on. Empty when a file
    // cannot be looked at.
    static QString Key(const QStringList& sources, const QByteArray& salt);

    // The kept fold for key, from now on in use by this model; empty when there is none (or a trim is
    // removing it, or it cannot be marked in use).
    QString find(const QString& key);

    // Writes the fold for key through write (which returns false when it fails), puts it in place,
    // marks it in use and trims the folder to its total. Empty, with *why, when it could not be
    // written or would not fit in the total beside the files in use.
    QString store(const QString& key, const std::function<bool(FILE*)>& write, QString* why);

    // The bytes of the folds in the folder.
    int64_t bytesHeld() const;

private:
    QString pathOf(const QString& name) const;
    QString storeUnnamed(const QString& name, const std::function<bool(FILE*)>& write, bool* unsupported,
                         QString* why);
    QString storeNamed(const QString& name, const std::function<bool(FILE*)>& write, QString* why);
    // Links the file open as descriptor, found at source, into this run's folder under name, so that
    // no trim removes the fold of that name while the run lasts.
    bool claim(const QString& name, const QByteArray& source, int flags, int descriptor, QString* why);
    void unclaim(const QString& name);
    bool openRun(QString* why);
    // The folder of the runs' folders, not followed where it is a link; -1 when it cannot be opened.
    int openRuns() const;
    // Removes the folders of runs that are gone, and with them their claims.
    void removeDeadRuns() const;
    // Removes the oldest folds that no one uses until the folder is within its total; what it then
    // holds.
    int64_t trim();
    void removeLeftovers();

    QString folder_;
    int64_t totalBytes_;
    Writing writing_;
    // This run's folder of claims, locked while it is open; made with the first claim.
    int run_ = -1;
    QByteArray runName_;
    // The folds this model uses, by file name.
    std::set<QString> used_;
};
