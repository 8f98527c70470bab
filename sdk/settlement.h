#pragma once
// Settling an operation whose answer was lost: the printer's status taken before it, and its
// status now, say what became of it. One pure decision, shared by the driver's receipt call and
// the print service's restart reconciliation, so both tell a caller the same thing. It holds
// only while this terminal is the printer's only one: another terminal's document between the
// two statuses reads as "unknown", never as ours.
#include "contract.h"

namespace sdk {

enum class SettledOperation {
    Receipt, // header and document: one fiscal receipt
    XReport,
    ZReport,
    VoidOpen, // void the document that was open before
};

enum class Settlement {
    Printed, // it happened (a receipt: its document closed, not voided)
    VoidIt, // our receipt is still open: void it, then it is not printed
    Voided, // our receipt was voided after we asked for it: not printed
    NotPrinted, // nothing moved: it never reached the printer
    Unknown, // the counters cannot tell: the operator must read the roll
};

// `voidSent`: a void of our still-open receipt had been sent (its answer may be lost too).
Settlement settle(SettledOperation op, const PrinterStatus& before, const PrinterStatus& now,
    bool voidSent = false);

// The document a receipt or an X report begun at `before` takes: the next one.
inline int nextDocument(const PrinterStatus& before)
{
    return before.lastDocument + 1;
}

} // namespace sdk
