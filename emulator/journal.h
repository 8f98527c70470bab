#pragma once
// The electronic journal: an append-only text file of everything printed. Each append is
// flushed and fsync'ed before it returns, so an acknowledged document is on disk.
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

private:
    QString m_path;
};

} // namespace emulator
