#pragma once
// Runs one invocation of nivra-fp300-cli: parses the arguments, resolves the connection from the
// settings file and the options, and runs the subcommand over a fresh THuginFP300 that is
// released on every path, as the operator window does for each button.
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace cli {

// The exit code for a failure of the driver's printer access: by the SdkError code, or by the
// code a guarded driver operation leaves behind (LastErrorCode: 0 when the failure carried no
// SDK code, which is the printer's own refusal).
int exitCodeForSdkCode(int code);
int exitCodeForLastError(int code);

// `arguments` without the program name. Returns the process exit code (options.h).
int run(
    const QStringList& arguments, const QString& programName, QTextStream& out, QTextStream& err);

} // namespace cli
