#pragma once
// Keeps a second virtual printer off the files one is using: two printers on one state would
// hand out the same document numbers and interleave their journals. Each file gets a lock file
// beside it (FILE.lock) that the printer holds with an exclusive flock while it runs; the kernel
// drops the lock when the printer exits or dies, so a kill never leaves the state locked. The
// lock file records the holder ("pid N", then what describe() adds, such as "listen ADDR:PORT"),
// which is how an error names the holder and how scripts/run finds a running printer.
#include <QString>
#include <QStringList>

#include <vector>

namespace emulator {

class StateLock {
public:
    StateLock() = default;
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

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
};

} // namespace emulator
