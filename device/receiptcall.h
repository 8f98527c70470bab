#pragma once
// The typed receipt call's result and options: a sale in, what became of it out. A receipt is
// reported printed only when the printer said its document closed with the sale's total, or
// when its counters, read again after a lost answer, show that document closed and not voided.
#include "sdk/contract.h"
#include "sdk/sale.h"

#include <QString>
#include <functional>
#include <optional>

namespace device {

enum class ReceiptOutcome {
    Printed, // the document closed with the sale's total
    Refused, // turned down before or by the printer; no document of it stays (voided if opened)
    NotPrinted, // not printed: the printer was not reached, or its open document was voided
    Mismatch, // printed, but the printer's total or state is not the sale's: check the roll
    Unknown, // may have printed: the counters could not tell
};

// The outcome's name ("Printed", ...), for logs and test messages.
inline const char* outcomeName(ReceiptOutcome o)
{
    switch (o) {
    case ReceiptOutcome::Printed:
        return "Printed";
    case ReceiptOutcome::Refused:
        return "Refused";
    case ReceiptOutcome::NotPrinted:
        return "NotPrinted";
    case ReceiptOutcome::Mismatch:
        return "Mismatch";
    case ReceiptOutcome::Unknown:
        return "Unknown";
    }
    return "?";
}

struct ReceiptResult {
    ReceiptOutcome outcome = ReceiptOutcome::Unknown;
    int document = 0; // the printer's document number (Printed, Mismatch)
    int zNumber = 0; // the Z period it belongs to
    qint64 total = 0; // kuruş: the printer's total (the sale's when settled)
    qint64 paid = 0; // kuruş
    bool closed = false;
    bool settled = false; // decided from the printer's counters after an answer was lost
    int expectedDocument = 0; // the number the receipt would take (0 before the status was read)
    qint64 expectedTotal = 0; // the sale's total
    int voidedDocument = 0; // this sale's document that was voided, 0 when none
    int errorCode = 0; // the SDK's code or the printer's number of the failure, 0 when none
    QString message; // Turkish: why it did not print, or what to check
    // Unknown only because the printer could not be reached again in time: asking it later
    // still settles the receipt.
    bool settleLater = false;
    int faultLine = -1; // a line refused before anything was sent, by index
    sdk::sale::Field faultField = sdk::sale::Field::Lines;

    bool printed() const { return outcome == ReceiptOutcome::Printed; }
};

struct ReceiptOptions {
    // Told the document number before a void of this sale's document is sent, so a caller that
    // keeps a ledger records "voiding" first.
    std::function<void(int document)> beforeVoid;
    // How long a lost answer is settled for: reconnecting and asking the printer again.
    int settleMs = 10'000;
    // The printer's status, when the caller has just read it (and recorded it): not asked again.
    std::optional<sdk::PrinterStatus> before;
};

} // namespace device
