#pragma once
// The printer's answers and the driver's error messages as the service needs them.
#include <QString>
#include <optional>

namespace service {

// A single number after "0|k|": document numbers, Z numbers.
std::optional<int> parseNumberAnswer(const QString& text);

// The message without its code line and surrounding blanks: what a caller is shown.
QString reasonOf(const QString& message);

// How the service answers a failure of the printer access layer: the error table's consequence
// of the code (the driver's LastErrorCode or the SdkError's), never a code read from a text.
enum class Failure {
    Refused, // the printer said no: nothing happened
    Unreachable, // no link: nothing reached the printer
    Silent, // the printer did not answer in time
    OutcomeUnknown, // it may have printed
};
Failure classify(int sdkCode);

} // namespace service
