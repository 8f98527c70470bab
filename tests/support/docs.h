#pragma once
// Reading the project's documents in tests that hold code and documents to each other.
#include <QFile>
#include <QString>
#include <QStringList>

namespace testsupport {

// The lines of a Markdown document's section, from its "## title" line to the next "## "
// heading; empty when the file or the section is missing.
inline QStringList docSection(const QString& path, const QString& title)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QChar('\n'));
    QStringList out;
    bool inside = false;
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("## "))) {
            if (inside)
                break;
            inside = line == QStringLiteral("## ") + title;
            continue;
        }
        if (inside)
            out.append(line);
    }
    return out;
}

} // namespace testsupport
