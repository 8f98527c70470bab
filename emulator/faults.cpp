/*
 * Turns fault settings written as text into a Faults record. parseFaults strips comments and
 * splits each line at its first equals sign; applyFault picks the field by key and parses the
 * value, using commandByName for an error entry. A bad line leaves its field as it was, and the
 * lines after it still count.
 */
#include "faults.h"

namespace emulator {

namespace {

    bool toInt(const QString& text, int* out)
    {
        bool ok = false;
        const int v = text.trimmed().toInt(&ok);
        if (ok)
            *out = v;
        return ok;
    }

    bool toIntSet(const QString& text, QSet<int>* out)
    {
        // Filled aside and assigned only when every part has parsed, so one bad number keeps the
        // old set. Empty text clears the set. "2,,5" passes but "2, ,5" fails, because a lone
        // space is not an empty part.
        QSet<int> set;
        for (const QString& part : text.split(QChar(','), Qt::SkipEmptyParts)) {
            int v = 0;
            if (!toInt(part, &v))
                return false;
            set.insert(v);
        }
        *out = set;
        return true;
    }

} // namespace

std::optional<sdk::Command> commandByName(const QString& name)
{
    // Compares names over the nonzero one-byte codes, skipping unknown ones.
    for (int c = 1; c < 256; ++c) {
        if (!sdk::isKnownCommand(quint8(c)))
            continue;
        const auto cmd = sdk::Command(c);
        if (name.compare(QLatin1String(sdk::commandName(cmd)), Qt::CaseInsensitive) == 0)
            return cmd;
    }
    return std::nullopt;
}

bool applyFault(Faults& f, const QString& key, const QString& value, QString* error)
{
    const QString k = key.trimmed().toLower();
    bool ok = true;
    if (k == "refuse-vat")
        ok = toIntSet(value, &f.refuseVatIndices);
    else if (k == "refuse-logo")
        ok = toIntSet(value, &f.refuseLogoIndices);
    else if (k == "refuse-department")
        ok = toIntSet(value, &f.refuseDepartments);
    else if (k == "delay-ms")
        ok = toInt(value, &f.replyDelayMs);
    else if (k == "line-delay-ms")
        ok = toInt(value, &f.lineDelayMs);
    else if (k == "drop-replies")
        ok = toInt(value, &f.dropReplies);
    else if (k == "corrupt-replies")
        ok = toInt(value, &f.corruptReplies);
    else if (k == "garbage-replies")
        ok = toInt(value, &f.garbageReplies);
    else if (k == "close-link")
        ok = toInt(value, &f.closeLinks);
    else if (k == "error") {
        // "<command> <code> [reason...]"
        const QString v = value.trimmed();
        const QStringList parts = v.split(QChar(' '), Qt::SkipEmptyParts);
        const auto cmd = parts.size() >= 2 ? commandByName(parts[0]) : std::nullopt;
        int code = 0;
        ok = cmd && toInt(parts[1], &code) && code != 0;
        if (ok) {
            // The search starts after the command name, so digits in the name cannot match. In
            // "PrintZReport 21 Kağıt bitti" the code is found at 13 and the reason is cut from 15,
            // keeping its inner spaces.
            const qsizetype at = v.indexOf(parts[1], parts[0].size()) + parts[1].size();
            f.commandErrors.insert(*cmd, CommandError { code, v.mid(at).trimmed() });
        }
    } else {
        if (error)
            *error = QStringLiteral("unknown fault \"%1\"").arg(key.trimmed());
        return false;
    }
    if (!ok && error)
        *error = QStringLiteral("bad value for %1: \"%2\"").arg(k, value.trimmed());
    return ok;
}

Faults parseFaults(const QString& text, QStringList* errors)
{
    Faults f;
    const QStringList lines = text.split(QChar('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        const qsizetype hash = line.indexOf(QChar('#'));
        if (hash >= 0)
            line.truncate(hash);
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype eq = line.indexOf(QChar('='));
        // Fresh for each line: applyFault writes it only on failure, so a text left over would be
        // reported again.
        QString error;
        if (eq < 0)
            error = QStringLiteral("no \"=\"");
        else
            applyFault(f, line.left(eq), line.mid(eq + 1), &error);
        if (!error.isEmpty() && errors)
            errors->append(QStringLiteral("line %1: %2").arg(i + 1).arg(error));
    }
    return f;
}

} // namespace emulator
