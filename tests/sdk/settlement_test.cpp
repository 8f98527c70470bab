// The settlement decision, every row of it: what the printer's counters now say of an operation
// whose answer was lost, against the counters recorded before it.
#include "sdk/settlement.h"

#include <gtest/gtest.h>

using namespace sdk;

namespace {

// Gives the enum a readable form, so that a failed row prints two names and not two numbers.
const char* nameOf(Settlement s)
{
    switch (s) {
    case Settlement::Printed:
        return "Printed";
    case Settlement::VoidIt:
        return "VoidIt";
    case Settlement::Voided:
        return "Voided";
    case Settlement::NotPrinted:
        return "NotPrinted";
    case Settlement::Unknown:
        return "Unknown";
    }
    // Reached only by a value outside the enumerators handled above.
    return "?";
}

// lastDocument, open, openDocument, zNumber, lastVoided
constexpr PrinterStatus kIdle { 10, false, 0, 3, false };

} // namespace

// The decision rests on expected steps from the earlier counters. A receipt or an X report moves
// lastDocument by one and leaves zNumber alone (10 to 11, 3 stays 3); a Z report moves both (10 to
// 11, 3 to 4). Counters that moved in a way the operation can't explain give Unknown, so nothing
// is claimed about the paper.
TEST(Settlement, EveryRowOfTheTable)
{
    const struct {
        const char* what;
        // The same counters mean different things per operation. With document 11 open after 10, a
        // receipt is ours and gets VoidIt, while an X report, which leaves no document open, gets
        // Unknown.
        SettledOperation op;
        // If a document was already open before a receipt, the receipt could not have begun.
        // Unchanged counters then prove NotPrinted. If that document has closed since, number 11
        // was its own and says nothing about ours, hence Unknown.
        PrinterStatus before;
        // For VoidOpen the lastVoided flag decides: 10 open to 11 closed is Printed when the flag
        // is set and Unknown when it is not. For a receipt the flag matters only if the document
        // moved; with lastDocument still 10 it describes an older document.
        PrinterStatus now;
        // Decides between Voided and Unknown when document 11 ended as a void. It does not turn a
        // receipt that closed normally into anything but Printed.
        bool voidSent;
        // Printed means that the operation took effect, not that paper came out: a void with
        // nothing open before it expects Printed with no counter moved.
        Settlement expected;
    } rows[] = {
        // A receipt begun at document 10: ours is 11.
        { "receipt closed", SettledOperation::Receipt, kIdle, { 11, false, 0, 3, false }, false,
            Settlement::Printed },
        { "receipt closed after our void was refused", SettledOperation::Receipt, kIdle,
            { 11, false, 0, 3, false }, true, Settlement::Printed },
        { "receipt still open", SettledOperation::Receipt, kIdle, { 10, true, 11, 3, false }, false,
            Settlement::VoidIt },
        { "receipt voided by us", SettledOperation::Receipt, kIdle, { 11, false, 0, 3, true }, true,
            Settlement::Voided },
        // Nobody here sent a void: another terminal did, or the counters lie.
        { "receipt voided, not by us", SettledOperation::Receipt, kIdle, { 11, false, 0, 3, true },
            false, Settlement::Unknown },
        { "nothing moved", SettledOperation::Receipt, kIdle, kIdle, false, Settlement::NotPrinted },
        { "nothing moved, last was a void", SettledOperation::Receipt, { 10, false, 0, 3, true },
            { 10, false, 0, 3, true }, false, Settlement::NotPrinted },
        { "two documents later", SettledOperation::Receipt, kIdle, { 12, false, 0, 3, false },
            false, Settlement::Unknown },
        { "another document open", SettledOperation::Receipt, kIdle, { 11, true, 12, 3, false },
            false, Settlement::Unknown },
        { "a Z report in between", SettledOperation::Receipt, kIdle, { 11, false, 0, 4, false },
            false, Settlement::Unknown },
        { "counters went back (older state)", SettledOperation::Receipt, kIdle,
            { 9, false, 0, 3, false }, false, Settlement::Unknown },
        { "open before: header refused", SettledOperation::Receipt, { 10, true, 11, 3, false },
            { 10, true, 11, 3, false }, false, Settlement::NotPrinted },
        { "open before, moved since", SettledOperation::Receipt, { 10, true, 11, 3, false },
            { 11, false, 0, 3, false }, false, Settlement::Unknown },

        { "X report printed", SettledOperation::XReport, kIdle, { 11, false, 0, 3, false }, false,
            Settlement::Printed },
        { "X report not printed", SettledOperation::XReport, kIdle, kIdle, false,
            Settlement::NotPrinted },
        { "X report, a document opened", SettledOperation::XReport, kIdle,
            { 10, true, 11, 3, false }, false, Settlement::Unknown },
        { "X report, two documents", SettledOperation::XReport, kIdle, { 12, false, 0, 3, false },
            false, Settlement::Unknown },

        { "Z report printed", SettledOperation::ZReport, kIdle, { 11, false, 0, 4, false }, false,
            Settlement::Printed },
        { "Z report not printed", SettledOperation::ZReport, kIdle, kIdle, false,
            Settlement::NotPrinted },
        { "Z report, a document but no Z", SettledOperation::ZReport, kIdle,
            { 11, false, 0, 3, false }, false, Settlement::Unknown },
        { "Z report, two Z", SettledOperation::ZReport, kIdle, { 12, false, 0, 5, false }, false,
            Settlement::Unknown },

        { "void, nothing was open", SettledOperation::VoidOpen, kIdle, kIdle, false,
            Settlement::Printed },
        { "void done", SettledOperation::VoidOpen, { 10, true, 11, 3, false },
            { 11, false, 0, 3, true }, false, Settlement::Printed },
        { "void not done", SettledOperation::VoidOpen, { 10, true, 11, 3, false },
            { 10, true, 11, 3, false }, false, Settlement::NotPrinted },
        // The open document closed as a sale instead: not what was asked.
        { "open document closed, not voided", SettledOperation::VoidOpen,
            { 10, true, 11, 3, false }, { 11, false, 0, 3, false }, false, Settlement::Unknown },
    };
    for (const auto& r : rows) {
        // Puts the row's description into the failure output, since all rows share the one
        // expectation below.
        SCOPED_TRACE(r.what);
        // Compares names as C strings; EXPECT_EQ on two const char* would compare addresses.
        EXPECT_STREQ(nameOf(settle(r.op, r.before, r.now, r.voidSent)), nameOf(r.expected));
    }
}
