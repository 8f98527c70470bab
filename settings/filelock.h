#pragma once
// Keeps a second process off the files one is using (the virtual printer's state and journal, the
// print service's database). Each file gets a lock file beside it (FILE.lock) that the process
// holds with an exclusive flock while it runs; the kernel drops the lock when it exits or dies,
// so a kill never leaves the files locked. The lock file records the holder ("pid N", then what
// describe() adds, such as "listen ADDR:PORT"), which is how an error names the holder and how
// scripts/run finds a running printer.
#include <QString>
#include <QStringList>

#include <vector>

namespace settings {

class FileLock {
public:
    // `inUse`: the refusal when another process holds a file; %1 is the file, %2 the holder
    // ("pid N"), %3 the lock file.
    explicit FileLock(QString inUse);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks FILE.lock for each of `files` (empty names skipped), all or none. When another
    // process holds one, fails with a message that names the file and the holder's pid.
    bool acquire(const QStringList& files, QString* error);
    // Unlocks and removes the lock files (a no-op when nothing is held).
    void release();
    bool held() const { return !m_held.empty(); }
    // Records `lines` after the pid line in every lock file held.
    void describe(const QStringList& lines);

    static QString lockFileOf(const QString& file) { return file + QStringLiteral(".lock"); }

private:
    struct Held {
        QString lockFile;
        int fd;
    };
    std::vector<Held> m_held;
    QString m_inUse;
};

} // namespace settings
