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
    // Cuts the file back to `size` bytes: drops what was printed but never acknowledged.
    bool truncate(qint64 size, QString* error);
    // Brings the journal in line with the length a loaded state file acknowledges. A longer one
    // is cut back (its tail was printed by a command never acknowledged). A shorter or missing
    // one has lost acknowledged documents: refused, unless `acceptLoss`, and then the loss is
    // recorded in it with `now`, so it stays visible after the state forgets the old length.
    bool reconcile(qint64 acknowledged, bool acceptLoss, const QDateTime& now, QString* error);

private:
    QString m_path;
};

} // namespace emulator
