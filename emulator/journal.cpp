/*
 * Keeps the journal file in step with the length that a state file acknowledges. New text goes out
 * as UTF-8 through appendBytes, which reports success only after the data is synced, and truncate
 * takes a failed append back. At start reconcile compares the file with the acknowledged length
 * and the last printout, then accepts it, completes it, refuses it or records a loss. The object
 * holds nothing but a path, so each call looks at the file afresh, and an empty path makes writes
 * succeed without doing anything.
 */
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
    return appendBytes(text.toUtf8(), error);
}

bool Journal::appendBytes(const QByteArray& bytes, QString* error)
{
    if (m_path.isEmpty() || bytes.isEmpty())
        return true;
    const QByteArray name = QFile::encodeName(m_path);
    // O_APPEND puts each write at the file's current end, so no position has to be remembered
    // between calls or after a truncate.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    qsizetype done = 0;
    // One write may take only part of the bytes, so the loop goes on from done. A signal that
    // interrupts it before any byte is written (EINTR) is no failure.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure too; taken as progress, it would loop forever.
        ok = n > 0;
        if (ok)
            done += n;
    }
    ok = ok && ::fdatasync(fd) == 0;
    // The message is built before close, which may overwrite errno.
    if (!ok && error)
        *error = QStringLiteral("journal %1: %2")
                     .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool Journal::truncate(qint64 size, QString* error)
{
    // Only ever shortens: resize would otherwise lengthen a file that is already below this size.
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

QByteArray Journal::read(qint64 offset, qint64 length) const
{
    QFile f(m_path);
    if (offset < 0 || !f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return {};
    return f.read(length);
}

bool Journal::reconcile(qint64 acknowledged, const QByteArray& tail, bool acceptLoss,
    const QDateTime& now, QString* error)
{
    const qint64 size = this->size();
    auto refuse = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (size > acknowledged)
        return refuse(QStringLiteral("günlük %1 %2 bayt, durum dosyası ise %3 baytını biliyor: "
                                     "sondaki %4 bayt durumun bilmediği belgeler (durum dosyası "
                                     "günlükten eski olabilir). Günlükten hiçbir şey silinmez; "
                                     "yazarkasa başlatılmadı")
                          .arg(m_path)
                          .arg(size)
                          .arg(acknowledged)
                          .arg(size - acknowledged));
    // Where the last printout should begin. With 1000 bytes acknowledged and a tail of 200 this is
    // 800; a file of 850 bytes whose last 50 match the tail's first 50 gets the other 150, and one
    // of 700 has lost more than the tail.
    const qint64 tailStart = acknowledged - tail.size();
    if (size == acknowledged) {
        if (!tail.isEmpty() && read(tailStart, tail.size()) != tail)
            return refuse(QStringLiteral("günlük %1 durum dosyasının son belgesiyle bitmiyor: "
                                         "ikisi aynı yazarkasanın değil ya da biri değişmiş; "
                                         "yazarkasa başlatılmadı")
                              .arg(m_path));
        return true;
    }
    // The state is written before the journal: a printer that died in between left the journal
    // without the last printout, or with only its first pages (a kill can stop one write between
    // pages), and the state holds it whole. Anything else missing is a loss.
    if (!tail.isEmpty() && size >= tailStart && !m_path.isEmpty()
        && read(tailStart, size - tailStart) == tail.left(size - tailStart))
        return appendBytes(tail.mid(size - tailStart), error);
    QString why;
    if (m_path.isEmpty())
        why = QStringLiteral("the state acknowledges %1 bytes of journal, but no journal is named")
                  .arg(acknowledged);
    else if (!QFileInfo::exists(m_path))
        why = QStringLiteral("journal %1 is missing, but the state acknowledges %2 bytes of it")
                  .arg(m_path)
                  .arg(acknowledged);
    else
        why = QStringLiteral("journal %1 holds %2 bytes, but the state acknowledges %3: %4 bytes "
                             "of printed documents are gone")
                  .arg(m_path)
                  .arg(size)
                  .arg(acknowledged)
                  .arg(acknowledged - size);
    // Without a path there is nowhere to record the loss, so acceptLoss cannot help there.
    if (!acceptLoss || m_path.isEmpty()) {
        if (error)
            *error = why
                + (m_path.isEmpty()
                        ? QStringLiteral(" (name it, or a new one with --accept-journal-loss)")
                        : QStringLiteral(" (--accept-journal-loss goes on and records the loss "
                                         "in the journal)"));
        return false;
    }
    // The file now ends with this note and no longer with the tail, so the caller has to take the
    // journal's length anew.
    return append(QStringLiteral(">>> GÜNLÜK KAYBI: %1 BAYT, %2\n")
                      .arg(acknowledged - size)
                      .arg(now.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))),
        error);
}

} // namespace emulator
