#include "filelock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {

namespace {

    QString osError()
    {
        return QString::fromLocal8Bit(std::strerror(errno));
    }

    // What a lock file records, read through its descriptor (the path may be gone already).
    QByteArray contents(int fd)
    {
        QByteArray bytes(4096, Qt::Uninitialized);
        const ssize_t n = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
        bytes.resize(n > 0 ? n : 0);
        return bytes;
    }

    qint64 recordedPid(const QByteArray& record)
    {
        for (const QByteArray& line : record.split('\n'))
            if (line.startsWith("pid "))
                return line.mid(4).trimmed().toLongLong();
        return 0;
    }

    bool record(int fd, const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n
                = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return ::ftruncate(fd, bytes.size()) == 0;
    }

    // Opens and locks `lockFile`; -1 with a message when another process holds it or it cannot
    // be made.
    int lockOne(const QString& file, const QString& lockFile, const QString& inUse, QString* error)
    {
        const QByteArray name = QFile::encodeName(lockFile);
        // A holder removes its lock file on release: one who opened the old file just before that
        // locks a file nobody else can see, so the lock counts only while the name still leads
        // to the locked file. Each retry follows a holder that let go meanwhile.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) {
                *error
                    = QStringLiteral("cannot open the lock file %1: %2").arg(lockFile, osError());
                return -1;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK) {
                    const qint64 pid = recordedPid(contents(fd));
                    *error = QString(inUse).arg(file,
                        pid > 0 ? QStringLiteral("pid %1").arg(pid)
                                : QStringLiteral("its pid not recorded yet"),
                        lockFile);
                } else {
                    *error = QStringLiteral("cannot lock %1: %2").arg(lockFile, osError());
                }
                ::close(fd);
                return -1;
            }
            struct stat opened {
            }, named {};
            if (::fstat(fd, &opened) == 0 && ::stat(name.constData(), &named) == 0
                && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
                if (!record(
                        fd, QByteArray("pid ") + QByteArray::number(qint64(::getpid())) + '\n')) {
                    *error = QStringLiteral("cannot write the lock file %1: %2")
                                 .arg(lockFile, osError());
                    ::unlink(name.constData());
                    ::close(fd);
                    return -1;
                }
                return fd;
            }
            ::close(fd);
        }
        *error = QStringLiteral("cannot lock %1: it keeps changing hands").arg(lockFile);
        return -1;
    }

} // namespace

FileLock::FileLock(QString inUse)
    : m_inUse(std::move(inUse))
{
}

FileLock::~FileLock()
{
    release();
}

bool FileLock::acquire(const QStringList& files, QString* error)
{
    release();
    QStringList lockFiles;
    for (const QString& file : files) {
        if (file.isEmpty())
            continue;
        const QString lockFile = lockFileOf(file);
        // The same file named twice would be refused by its own first lock.
        if (lockFiles.contains(lockFile))
            continue;
        lockFiles.append(lockFile);
        QString why;
        const int fd = lockOne(file, lockFile, m_inUse, &why);
        if (fd < 0) {
            release();
            if (error)
                *error = why;
            return false;
        }
        m_held.push_back(Held { lockFile, fd });
    }
    return true;
}

void FileLock::release()
{
    // Removed while still locked, so nobody can lock the old file and believe it theirs.
    for (const Held& h : m_held) {
        ::unlink(QFile::encodeName(h.lockFile).constData());
        ::close(h.fd);
    }
    m_held.clear();
}

void FileLock::describe(const QStringList& lines)
{
    QByteArray text = QByteArray("pid ") + QByteArray::number(qint64(::getpid())) + '\n';
    for (const QString& line : lines)
        text += line.toUtf8() + '\n';
    for (const Held& h : m_held)
        record(h.fd, text);
}

} // namespace settings
