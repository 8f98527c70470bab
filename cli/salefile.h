#pragma once
// Sale lines read from a CSV or JSON file, checked completely before anything reaches the
// printer. Amounts are kept as exact integers (quantities in thousandths, unit prices in
// ten-thousandths, money in kuruş), the units the receipt document carries, so the total we
// check the payments against is the total the printer will compute.
#include <QByteArray>
#include <QList>
#include <QString>

#include "sdk/sale.h"
#include <optional>

namespace cli {

// Where a file is wrong, for messages of the form "<file>:<line>:<column>: <message>".
struct InputError {
    QString file;
    int line = 0; // from 1
    int column = 0; // character in the line, from 1
    QString message;
    QString format() const;
};

// A decimal number with a full stop and at most `places` digits after it, scaled to an integer
// (e.g. "12.5" with 4 places is 125000). On failure returns nothing and sets *why.
std::optional<qint64> parseDecimal(const QString& text, int places, QString* why);

struct SaleLine {
    QString name; // CINSI
    qint64 quantity = 0; // MIKTARI, thousandths
    qint64 price = 0; // KDVDAHILFIYATI, ten-thousandths, VAT included
    int kdv = 0; // KDV, percent
    // Where the KDV value stands: the rate is checked against the printer's table later.
    int line = 0;
    int kdvColumn = 0;

    // The line's amount in kuruş, rounded half up as the printer rounds it.
    qint64 amount() const { return sdk::sale::lineAmount(quantity, price); }
};

// Sale lines on one receipt.
inline constexpr int kMaxSaleLines = sdk::sale::kMaxLines;
// The largest sale file read: 2 MiB. The document made of 1000 lines must itself fit in one
// request of 1 MiB (the wire protocol's limit), about 1 KiB a line; a file may hold twice that
// in columns the printer never sees, quoting and JSON layout. Reading stops there, so neither a
// huge file nor one that grows while it is read costs more memory than this.
inline constexpr qint64 kMaxSaleFileBytes = 2 * 1024 * 1024;

// The column names the reader looks for, and the aliases the operator window's sample table uses.
inline constexpr const char* kColName = "CINSI";
inline constexpr const char* kColQuantity = "MIKTARI";
inline constexpr const char* kColPrice = "KDVDAHILFIYATI";
inline constexpr const char* kColKdv = "KDV";

// Parses and checks a whole file: JSON (an array of objects) when the first character that is not
// a blank is '[' or '{', otherwise CSV with a header row. UTF-8, a byte-order mark allowed at the
// very start only; lines end in LF, CR LF, or CR when the file holds no LF at all; UTF-16 is
// refused by name. `fileName` is what messages call the file. Returns false with *error set at
// the first fault found; a CSV file is not read past the first sale line over the limit.
bool readSaleData(
    const QByteArray& data, const QString& fileName, QList<SaleLine>* lines, InputError* error);
// The same on a file; an unreadable file is reported at line 0, and so is anything that is not
// a regular file (a directory, a FIFO, a device such as /dev/zero) or is larger than
// kMaxSaleFileBytes: those are refused without being read.
bool readSaleFile(const QString& path, QList<SaleLine>* lines, InputError* error);

// Sum of the lines' amounts in kuruş.
qint64 saleTotal(const QList<SaleLine>& lines);

} // namespace cli
