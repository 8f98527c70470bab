#pragma once
// Misbehaviour on purpose, for tests: the virtual printer refuses, fails, stalls or garbles
// what it is told to. Switched on by options, a fault file (re-read before each request) or,
// in-process, through VirtualPrinterThread.
#include "sdk/protocol.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace emulator {

struct CommandError {
    int code = 0;
    QString reason; // empty: the printer's text for the code
    bool operator==(const CommandError&) const = default;
};

struct Faults {
    // Standing faults: in force until changed.
    QSet<int> refuseVatIndices; // GetVATRate(i) answers with a refusal text
    QSet<int> refuseLogoIndices; // GetLogo(i) likewise
    QSet<int> refuseDepartments; // GetDepartment(d) likewise
    QMap<sdk::Command, CommandError> commandErrors; // the command is refused with this error
    int replyDelayMs = 0; // every reply waits this long, silently (no keep-alive)
    int lineDelayMs = -1; // printing time per printed line, with keep-alives; -1: the option's
    // One-shot faults: each counts down as it is used. -1 means "every time".
    int dropReplies = 0; // the command runs, its reply is never sent
    int corruptReplies = 0; // the reply is sent with a wrong checksum
    int garbageReplies = 0; // bytes that are no frame go out before the reply
    int closeLinks = 0; // the command runs, half its reply is sent, the link is closed

    bool operator==(const Faults&) const = default;
};

// The command a fault names: a CompactPrinter method name, case-insensitive ("PrintZReport").
std::optional<sdk::Command> commandByName(const QString& name);

// Parses fault settings, one per line, `key = value`, '#' starts a comment:
//   refuse-vat = 2, 5          refuse-logo = 2          refuse-department = 3
//   error = PrintZReport 21 Kağıt bitti   (command, code, optional reason; one line per command)
//   delay-ms = 3000            line-delay-ms = 20
//   drop-replies = 1           corrupt-replies = 1     garbage-replies = 1     close-link = 1
//   (a count of -1: every reply)
// Unknown keys and bad values are reported in `errors` and skipped.
Faults parseFaults(const QString& text, QStringList* errors = nullptr);
// Applies one `key = value` pair (also what the command-line options use).
bool applyFault(Faults& faults, const QString& key, const QString& value, QString* error);

} // namespace emulator
