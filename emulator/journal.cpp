#include "journal.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace emulator {

qint64 Journal::size() const
{
    if (m_path.isEmpty())
        return 0;
    const QFileInfo info(m_path);
    return info.exists() ? info.size() : 0;
}

bool Journal::append(const QString& text, QString* error)
{
    if (m_path.isEmpty() || text.isEmpty())
        return true;
    const QByteArray bytes = text.toUtf8();
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    qsizetype done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += n;
    }
    ok = ok && ::fdatasync(fd) == 0;
    if (!ok && error)
        *error = QStringLiteral("journal %1: %2")
                     .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool Journal::truncate(qint64 size, QString* error)
{
    if (m_path.isEmpty() || this->size() <= size)
        return true;
    QFile f(m_path);
    if (!f.resize(size)) {
        if (error)
            *error = QStringLiteral("journal %1: %2").arg(m_path, f.errorString());
        return false;
    }
    return true;
}

} // namespace emulator
