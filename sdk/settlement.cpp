/*
 * Compares two printer statuses by the open document, the last document number and the Z number,
 * and names the outcome they prove. Receipts have their own helper because they can also end half
 * done or voided; settle handles the other operations itself and falls back to Unknown.
 */
#include "settlement.h"

namespace sdk {

namespace {

    Settlement settleReceipt(const PrinterStatus& b, const PrinterStatus& now, bool voidSent)
    {
        // A document open before: the header was refused, unless it moved since.
        if (b.open)
            return now.open && now.openDocument == b.openDocument
                    && now.lastDocument == b.lastDocument
                ? Settlement::NotPrinted
                : Settlement::Unknown;
        // With lastDocument 41 before, ours is 42. Under an unchanged Z number, 42 open over last
        // document 41 gives VoidIt, last document 41 with nothing open gives NotPrinted, and 43
        // gives Unknown.
        const int ours = nextDocument(b);
        if (now.zNumber != b.zNumber)
            return Settlement::Unknown;
        if (now.open)
            return now.openDocument == ours && now.lastDocument == b.lastDocument
                ? Settlement::VoidIt
                : Settlement::Unknown;
        if (now.lastDocument == b.lastDocument)
            return Settlement::NotPrinted;
        if (now.lastDocument == ours) {
            if (!now.lastVoided)
                return Settlement::Printed;
            // A voided document with our number counts as ours only if we sent a void; otherwise
            // nothing here explains it.
            return voidSent ? Settlement::Voided : Settlement::Unknown;
        }
        return Settlement::Unknown;
    }

} // namespace

Settlement settle(
    SettledOperation op, const PrinterStatus& b, const PrinterStatus& now, bool voidSent)
{
    switch (op) {
    case SettledOperation::Receipt:
        return settleReceipt(b, now, voidSent);
    case SettledOperation::XReport:
        if (now.open != b.open && !b.open)
            return Settlement::Unknown;
        if (now.lastDocument == b.lastDocument && now.zNumber == b.zNumber)
            return Settlement::NotPrinted;
        if (!now.open && now.lastDocument == nextDocument(b) && now.zNumber == b.zNumber)
            return Settlement::Printed;
        return Settlement::Unknown;
    case SettledOperation::ZReport:
        // Exactly one step, say Z 7 to 8, proves the report; a jump of two does not.
        if (now.zNumber == b.zNumber + 1 && !now.open)
            return Settlement::Printed;
        if (now.zNumber == b.zNumber && now.lastDocument == b.lastDocument)
            return Settlement::NotPrinted;
        return Settlement::Unknown;
    case SettledOperation::VoidOpen:
        if (!b.open)
            return Settlement::Printed; // nothing was open: nothing to void
        if (!now.open && now.lastDocument == b.openDocument && now.lastVoided)
            return Settlement::Printed;
        if (now.open && now.openDocument == b.openDocument)
            return Settlement::NotPrinted;
        return Settlement::Unknown;
    }
    // Reached only if op holds a value outside the enumerators.
    return Settlement::Unknown;
}

} // namespace sdk
