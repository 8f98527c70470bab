#pragma once
// The electronic journal: an append-only text file of everything printed. Each append is
// flushed and fsync'ed before it returns, so an acknowledged document is on disk.
#include <QDateTime>
#include <QString>

namespace emulator {

class Journal {
public:
    void setPath(const QString& path) { m_path = path; }
    QString path() const { return m_path; }
    bool enabled() const { return !m_path.isEmpty(); }
    // Bytes in the file (0 when there is none or no path).
    qint64 size() const;
    bool append(const QString& text, QString* error);
    // Cuts the file back to `size` bytes: takes back an append whose command did not happen.
    bool truncate(qint64 size, QString* error);
    // Checks the journal against the length a loaded state file commits to, `acknowledged`, and
    // `tail`, the printout of the state's last command, which ends it. A journal that lacks just
    // that printout (the printer died before appending it) gets it. A longer one holds
    // documents the state does not know (an older copy of the state, or another printer's
    // journal): refused, never cut. One whose end is not `tail` is refused too. A shorter or
    // missing one has lost acknowledged documents: refused, unless `acceptLoss`, and then the
    // loss is recorded in it with `now`, so it stays visible after the state forgets the old
    // length.
    bool reconcile(qint64 acknowledged, const QByteArray& tail, bool acceptLoss,
        const QDateTime& now, QString* error);

private:
    bool appendBytes(const QByteArray& bytes, QString* error);
    // `length` bytes from `offset` on (fewer at the end of the file; none when unreadable).
    QByteArray read(qint64 offset, qint64 length) const;

    QString m_path;
};

} // namespace emulator
