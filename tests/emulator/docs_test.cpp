// The documents an integrator works from agree with the printer: every error number it can
// answer is listed with its exact text, and every command's response text is described.
#include "emulator/model.h"
#include "sdk/protocol.h"
#include "tests/support/docs.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The lines of one of our documents' section.
QStringList section(const QString& file, const QString& title)
{
    return testsupport::docSection(QStringLiteral(NIVRA_DOCS_DIR "/") + file, title);
}

TEST(EmulatorDocs, ErrorNumbersAreListedWithThePrintersTexts)
{
    const QStringList lines
        = section(QStringLiteral("virtual-printer.md"), QStringLiteral("Error numbers"));
    ASSERT_FALSE(lines.isEmpty()) << "no \"Error numbers\" section";
    // Header and separator rows have no digits in the first column and so do not match. The second
    // capture ends at the next bar, leaving padding that trimmed() removes.
    static const QRegularExpression row(QStringLiteral(R"(^\| (\d+) \| ([^|]+) \|)"));
    QMap<int, QString> listed;
    for (const QString& line : lines) {
        const auto m = row.match(line);
        if (m.hasMatch())
            listed.insert(m.captured(1).toInt(), m.captured(2).trimmed());
    }
    // Every number the printer has a text of its own for; others read "Hata n".
    QMap<int, QString> known;
    // Codes are probed from 1 to 999, so a documented number outside that range would be reported
    // as unknown.
    for (int code = 1; code < 1000; ++code) {
        const QString text = emulator::errorText(code);
        if (text != QStringLiteral("Hata %1").arg(code))
            known.insert(code, text);
    }
    // Without this, an empty map would let the first comparison loop pass without checking
    // anything.
    ASSERT_FALSE(known.isEmpty());
    // A number missing from the document yields an empty string here, so it fails just as a wrong
    // text does. The second loop checks the other direction.
    for (auto it = known.cbegin(); it != known.cend(); ++it)
        EXPECT_EQ(listed.value(it.key()).toStdString(), it.value().toStdString())
            << "error number " << it.key();
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        EXPECT_TRUE(known.contains(it.key())) << "listed but unknown: " << it.key();
}

TEST(EmulatorDocs, EveryCommandsResponseIsDescribed)
{
    const QStringList lines
        = section(QStringLiteral("protocol.md"), QStringLiteral("The virtual printer's responses"));
    ASSERT_FALSE(lines.isEmpty()) << "no \"The virtual printer's responses\" section";
    QString firstColumns;
    // The leading "| " has no space before its bar, so it is not taken for the " | " separator,
    // and field 0 is the whole first column.
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("| `")))
            firstColumns += line.section(QStringLiteral(" | "), 0, 0) + QChar('\n');
    // Walks every possible command byte, so a newly added command is checked without editing this
    // test.
    for (int c = 0; c < 256; ++c) {
        if (!sdk::isKnownCommand(quint8(c)))
            continue;
        const QString name = QLatin1String(sdk::commandName(sdk::Command(c)));
        // The name must be followed by a backtick or an opening parenthesis, so a longer command
        // name that merely begins with it does not count.
        EXPECT_TRUE(firstColumns.contains(QRegularExpression(QStringLiteral("`%1[`(]").arg(name))))
            << name.toStdString();
    }
}

TEST(EmulatorDocs, EveryCommandLineOptionIsInTheOptionsTable)
{
    QProcess p;
    p.start(QStringLiteral(VIRTUAL_PRINTER_EXE), { QStringLiteral("--help") });
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString help = QString::fromUtf8(p.readAllStandardOutput());
    const QString table
        = section(QStringLiteral("virtual-printer.md"), QStringLiteral("Running it")).join('\n');
    ASSERT_FALSE(table.isEmpty()) << "no \"Running it\" section";
    // Matches indented help lines with or without a short form, such as "  -h, --help", and
    // captures the long name without its dashes.
    static const QRegularExpression option(
        QStringLiteral(R"(^\s+(?:-\w, )?--([a-z][a-z-]*))"), QRegularExpression::MultilineOption);
    QStringList options;
    for (auto it = option.globalMatch(help); it.hasNext();)
        options << it.next().captured(1);
    // Proves the pattern still fits the help output; if it matched nothing, the loop below would
    // pass with no options to check.
    EXPECT_TRUE(options.contains(QStringLiteral("state"))) << help.toStdString();
    options.removeAll(QStringLiteral("help")); // Qt's own two
    options.removeAll(QStringLiteral("help-all"));
    // Only the opening backtick is required, so a table entry may show a value after the option
    // name.
    for (const QString& name : options)
        EXPECT_TRUE(table.contains(QStringLiteral("`--") + name)) << name.toStdString();
}

} // namespace
