#pragma once
// The command line of nivra-fp300-cli: global connection options, one subcommand and its own
// options. Parsing only; nothing here touches a file or the printer.
#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

// Documented in --help and docs/cli.md; scripts rely on them.
enum ExitCode : int {
    ExitOk = 0,
    ExitError = 1, // anything not listed below
    ExitUsage = 2, // bad options, bad settings values, payments that do not fit the receipt
    ExitConnection = 3, // the printer could not be reached, or the link failed midway
    ExitRefused = 4, // the printer refused the operation, or the operation failed
    ExitBadInput = 5, // the sale-line file is unreadable or wrong; nothing was sent
    // The printer may have carried the operation out (a receipt printed) but its answer was
    // lost: the operator checks the printer; a script must not print again.
    ExitOutcomeUnknown = 6,
};

enum class Command {
    None,
    Test,
    XReport,
    ZReport,
    Departments,
    SendData,
    SampleReceipt,
    Receipt,
    LogoRead,
    LogoWrite,
    DocumentTest,
    Drawer,
    Status,
};

struct Options {
    Command command = Command::None;
    bool help = false;
    bool version = false;

    QString settingsFile; // empty: Selvane.Dat beside the executable
    std::optional<QString> tcpHost;
    std::optional<int> tcpPort;
    std::optional<QString> serialPort;
    std::optional<int> baudRate;
    std::optional<QString> serialNo;
    QString traceFile; // non-empty: the wire trace (nivra.sdk, nivra.sdk.wire) goes there
    QString sdkDir; // non-empty: the printer through the maker's .NET SDK in this folder

    bool raw = false; // departments
    QString inputFile; // receipt
    std::optional<qint64> cash; // receipt, kuruş
    std::optional<qint64> card; // receipt, kuruş
    QStringList logoLines; // logo-write
};

struct ParseResult {
    Options options;
    QString error; // non-empty: a usage error, to be shown with a pointer to --help
};

// `arguments` without the program name. Global options may stand before or after the
// subcommand; "--" ends the options (so a logo line may begin with a dash).
ParseResult parseArguments(const QStringList& arguments);

// A value from the command line or a file as a message shows it: cut to its first 20
// characters and "…", so a value of a hundred thousand digits does not fill the terminal.
QString clipped(const QString& value);

QString commandName(Command command);
QString programHelp(const QString& programName);
QString commandHelp(const QString& programName, Command command);

} // namespace cli
