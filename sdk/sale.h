#pragma once
// One sale as the printer accepts it, defined once: exact amounts, the printer's limits, how a
// line's amount is rounded, the payment rules and what a product name may hold. The
// command-line program, the print service and the virtual printer all check with these
// functions, so a sale one of them accepts is a sale the printer prints. Pure, no I/O.
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace sdk::sale {

// Amounts are integers in the units the receipt document carries.
inline constexpr int kQuantityPlaces = 3; // quantity in thousandths
inline constexpr int kPricePlaces = 4; // unit price (VAT included) in ten-thousandths
inline constexpr int kMoneyPlaces = 2; // money in kuruş

// The printer's limits.
inline constexpr int kMaxLines = 1000; // sale lines on one receipt
inline constexpr qint64 kMaxQuantity = 99'999'999; // 99999.999
inline constexpr qint64 kMaxPrice = 9'999'999'999; // 999999.9999
inline constexpr qint64 kMaxMoney = 100'000'000'00; // 100,000,000.00: a line, a total, a payment
inline constexpr int kMaxRate = 100; // VAT in whole percent
// Characters of a product name the roll prints whole: the 40-character line less the widest
// rate and amount beside it ("%100 *100000000.00") and the space between.
inline constexpr int kMaxNameLength = 21;

struct Line {
    QString name;
    qint64 quantity = 0; // thousandths
    qint64 price = 0; // ten-thousandths
    int vat = 0; // percent
    bool operator==(const Line&) const = default;
};

struct Sale {
    QList<Line> lines;
    qint64 cash = 0; // kuruş
    qint64 card = 0; // kuruş
    bool operator==(const Sale&) const = default;
};

// A line's amount in kuruş: quantity × price rounded half up, as the printer rounds it.
qint64 lineAmount(qint64 quantity, qint64 price);
inline qint64 lineAmount(const Line& l)
{
    return lineAmount(l.quantity, l.price);
}
// Sum of the lines' amounts (no overflow for lines within the limits).
qint64 total(const QList<Line>& lines);

// Which value of a sale is at fault.
enum class Field { Name, Quantity, Price, Vat, Lines, Cash, Card };

struct Fault {
    int line = -1; // index of the faulty line, -1 for the sale as a whole
    Field field = Field::Lines;
    QString message; // Turkish, without the field's name
};

// The name as the printer stores it: spaces at either end removed.
QString normalizedName(const QString& name);
// Why a (normalized) name cannot be printed as it reads, or nothing: empty, a control or format
// (Unicode Cf) character, nothing visible (only invisible or combining characters), or longer
// than kMaxNameLength characters (counted in code points).
std::optional<QString> nameFault(QStringView name);
std::optional<QString> quantityFault(qint64 quantity);
std::optional<QString> priceFault(qint64 price);
std::optional<QString> vatFault(qint64 vat);
// One line, the name already normalized: each value, then the amount (at least 0.01, at most
// kMaxMoney).
std::optional<Fault> lineFault(const Line& l, int index);
// The payments against a total: each within 0..kMaxMoney, together at least the total, change
// only in cash (the card pays no more than what cash leaves).
std::optional<Fault> paymentFault(qint64 total, qint64 cash, qint64 card);
// The whole sale: 1..kMaxLines lines, each line, the total (at most kMaxMoney), the payments.
std::optional<Fault> saleFault(const Sale& s);

// The exact text of a scaled value: formatDecimal(125000, 4) is "12.5000".
QString formatDecimal(qint64 value, int places);

} // namespace sdk::sale
