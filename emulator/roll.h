#pragma once
// The receipt roll: the text the virtual printer prints for each document, to its journal and,
// when asked, to standard output, kRollWidth characters a line. What may be printed, and when,
// is the model's to decide; this is only how it looks on paper.
#include "state.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <functional>

namespace emulator::roll {

inline constexpr int kRollWidth = 40; // characters on the receipt roll

// A receipt begun: its start marker and the document head of `s` (the state it begins).
QString receiptStarted(const DeviceState& s, const QDateTime& now);
// One sale line; the quantity times the unit price below it unless one was sold. A line without
// a name shows its department's.
QString saleLine(const SaleItem& item, const QString& departmentName);
// The end of a receipt its payments closed: the tax of each VAT number in `vat`, the totals, the
// payments, the change, the serial number and the end marker.
QString receiptEnd(const OpenDocument& d, const QMap<int, VatTotal>& vat, const QString& serial);
// A receipt closed without a sale.
QString emptyReceipt(int number, bool slipCopy, const QString& serial);
// A receipt voided.
QString voided(const OpenDocument& d);
// An X report of the day in `s` (whose last document is the report), `copies` heads and totals,
// each head dated when it is printed.
QString xReport(const DeviceState& s, int copies, const std::function<QDateTime()>& now);
// The Z report that closes the day in `s` (whose last document is the report).
QString zReport(const DeviceState& s, const QDateTime& now);
// The cash drawer opened (not journaled: no document).
QString drawerOpened();

} // namespace emulator::roll
