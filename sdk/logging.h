#pragma once
// Logging categories of the printer access layer, off by default (a support technician turns
// them on with QT_LOGGING_RULES, or the command-line program's --trace):
//   nivra.sdk       events: handshakes, repeats, reopened links, failures
//   nivra.sdk.wire  every frame sent and every chunk of bytes received, in hex
#include <QLoggingCategory>

namespace sdk {
Q_DECLARE_LOGGING_CATEGORY(lcSdk)
Q_DECLARE_LOGGING_CATEGORY(lcSdkWire)
} // namespace sdk
