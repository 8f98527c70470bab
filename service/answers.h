#pragma once
// The printer's answers and the driver's error messages as the service needs them.
#include <QString>
#include <optional>

namespace service {

// PrintJSONDocumentDeptOnly: "0|0|document|total|paid|closed".
struct DocumentAnswer {
    int document = 0;
    QString total;
    QString paid;
    bool closed = false;
};
std::optional<DocumentAnswer> parseDocumentAnswer(const QString& text);

// GetPrinterStatus: "0|0|lastDocument|open|openDocument|zNumber".
struct StatusAnswer {
    int lastDocument = 0;
    bool open = false;
    int openDocument = 0;
    int zNumber = 0;
};
std::optional<StatusAnswer> parseStatusAnswer(const QString& text);

// A single number after "0|k|": document numbers, Z numbers.
std::optional<int> parseNumberAnswer(const QString& text);

// A driver message ends with "Code = -N" when it came from the printer access layer; 0 when not.
int sdkCodeOf(const QString& message);
// The message without its code line and surrounding blanks: what a caller is shown.
QString reasonOf(const QString& message);

// How the service answers a failure of the printer access layer.
enum class Failure {
    Refused, // the printer said no: nothing happened
    Unreachable, // no link: nothing reached the printer
    Silent, // the printer did not answer in time
    OutcomeUnknown, // it may have printed
};
Failure classify(int sdkCode);

} // namespace service
