/*
 * Computes receipt amounts in integers scaled by decimal places and decides whether a sale is
 * acceptable. saleFault drives the checks: it takes the lines in order through lineFault, adds up
 * their rounded amounts and hands the sum to paymentFault. The first fault ends the walk and comes
 * back with an index, a field and a Turkish reason; nullopt means none was found. No state is
 * shared, but the arithmetic relies on the range checks running first.
 */
#include "sale.h"

#include "text.h"

namespace sdk::sale {

namespace {

    // Up to 18 places fit a qint64; zero places gives 1.
    qint64 scaleOf(int places)
    {
        qint64 scale = 1;
        for (int i = 0; i < places; ++i)
            scale *= 10;
        return scale;
    }

    // A character that puts ink on the roll: not a space, not a mark that only combines with
    // the character before it, not an invisible one.
    bool visible(char32_t c)
    {
        // Whatever is not listed, private-use characters included, counts as visible.
        switch (QChar::category(c)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_NotAssigned:
        case QChar::Other_Surrogate:
            return false;
        default:
            return true;
        }
    }

} // namespace

// Adding half a kuruş before dividing rounds halves up for amounts that are not negative: 1.500 ×
// 12.3450 is 1500 × 123450 = 185175000, plus 50000, divided down to 1852, or 18.52. At the limits
// named in the fault texts the product stays just under 10^18 and fits, so both factors need their
// range check first.
qint64 lineAmount(qint64 quantity, qint64 price)
{
    // quantity (3 places) × price (4 places) has 7 places; kuruş keep 2.
    return (quantity * price + 50'000) / 100'000;
}

// Adds amounts already rounded per line, as saleFault does, so both agree: two lines of 0.005 give
// 0.02, not 0.01.
qint64 total(const QList<Line>& lines)
{
    qint64 sum = 0;
    for (const Line& l : lines)
        sum += lineAmount(l);
    return sum;
}

QString normalizedName(const QString& name)
{
    return name.trimmed();
}

std::optional<QString> nameFault(QStringView name)
{
    // Nothing is trimmed here: a name of spaces alone passes this test and is caught by the
    // visibility test below.
    if (name.isEmpty())
        return QStringLiteral("ürün adı boş");
    if (hasControlCharacter(name))
        return QStringLiteral("ürün adında denetim karakteri var");
    char32_t format = 0;
    if (const qsizetype at = findFormatCharacter(name, &format); at >= 0)
        return QStringLiteral("ürün adında görünmeyen biçim karakteri var: %1 (adın %2. karakteri)")
            .arg(codePointText(format))
            .arg(at + 1);
    qsizetype length = 0;
    bool anyVisible = false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name[i].unicode();
        // A surrogate pair is joined and counted once, so the length limit is in code points, not
        // UTF-16 units.
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), name[++i].unicode());
        ++length;
        anyVisible = anyVisible || visible(c);
    }
    if (!anyVisible)
        return QStringLiteral("ürün adı kâğıtta boş görünür (yalnız görünmeyen ya da birleşen "
                              "karakterler var)");
    if (length > kMaxNameLength)
        return QStringLiteral("ürün adı en çok %1 karakter olabilir (%2 karakter)")
            .arg(kMaxNameLength)
            .arg(length);
    return std::nullopt;
}

std::optional<QString> quantityFault(qint64 quantity)
{
    if (quantity <= 0 || quantity > kMaxQuantity)
        return QStringLiteral("miktar 0'dan büyük ve en çok 99999.999 olmalı");
    return std::nullopt;
}

std::optional<QString> priceFault(qint64 price)
{
    if (price <= 0 || price > kMaxPrice)
        return QStringLiteral("fiyat 0'dan büyük ve en çok 999999.9999 olmalı");
    return std::nullopt;
}

std::optional<QString> vatFault(qint64 vat)
{
    if (vat < 0 || vat > kMaxRate)
        return QStringLiteral("KDV oranı 0 ile 100 arasında olmalı");
    return std::nullopt;
}

std::optional<Fault> lineFault(const Line& l, int index)
{
    if (const auto why = nameFault(l.name))
        return Fault { index, Field::Name, *why };
    if (const auto why = quantityFault(l.quantity))
        return Fault { index, Field::Quantity, *why };
    if (const auto why = priceFault(l.price))
        return Fault { index, Field::Price, *why };
    if (const auto why = vatFault(l.vat))
        return Fault { index, Field::Vat, *why };
    // Quantity and price can each pass and still sell nothing: 0.001 × 4.9999 is 1 × 49999, and
    // 99999 / 100000 gives 0.
    const qint64 amount = lineAmount(l);
    // The printer writes the line's amount in kuruş: a line that rounds to 0.00 sells nothing,
    // and a receipt of such lines never closes.
    if (amount <= 0)
        return Fault { index, Field::Price,
            QStringLiteral("satır tutarı 0.00'a yuvarlanıyor (%1 × %2)")
                .arg(formatDecimal(l.quantity, kQuantityPlaces),
                    formatDecimal(l.price, kPricePlaces)) };
    if (amount > kMaxMoney)
        return Fault { index, Field::Price,
            QStringLiteral("satır tutarı çok büyük: %1 (en çok %2)")
                .arg(formatDecimal(amount, kMoneyPlaces), formatDecimal(kMaxMoney, kMoneyPlaces)) };
    return std::nullopt;
}

// Index -1 marks a fault that belongs to no single line.
std::optional<Fault> paymentFault(qint64 total, qint64 cash, qint64 card)
{
    const QString limit = QStringLiteral("tutar 0 ile %1 arasında olmalı")
                              .arg(formatDecimal(kMaxMoney, kMoneyPlaces));
    if (cash < 0 || cash > kMaxMoney)
        return Fault { -1, Field::Cash, limit };
    if (card < 0 || card > kMaxMoney)
        return Fault { -1, Field::Card, limit };
    if (cash + card < total)
        return Fault { -1, Field::Cash,
            QStringLiteral("ödemeler toplamı karşılamıyor: toplam %1, nakit %2, kart %3")
                .arg(formatDecimal(total, kMoneyPlaces), formatDecimal(cash, kMoneyPlaces),
                    formatDecimal(card, kMoneyPlaces)) };
    // min keeps the remainder at zero when cash exceeds the total. With total 10.00 and cash 4.00,
    // the previous test demands a card amount of at least 6.00 and this one allows no more; with
    // cash 15.00 the card amount must be 0.
    if (card > total - std::min(cash, total))
        return Fault { -1, Field::Card,
            QStringLiteral(
                "kart ödemesi nakitten kalan tutarı aşıyor: toplam %1, nakit %2, kart %3 "
                "(para üstü yalnız nakitten verilir)")
                .arg(formatDecimal(total, kMoneyPlaces), formatDecimal(cash, kMoneyPlaces),
                    formatDecimal(card, kMoneyPlaces)) };
    return std::nullopt;
}

std::optional<Fault> saleFault(const Sale& s)
{
    if (s.lines.isEmpty())
        return Fault { -1, Field::Lines, QStringLiteral("satış satırı yok") };
    if (s.lines.size() > kMaxLines)
        return Fault { -1, Field::Lines,
            QStringLiteral("bir fişte en çok %1 satır olabilir (%2 geldi)")
                .arg(kMaxLines)
                .arg(s.lines.size()) };
    qint64 sum = 0;
    for (qsizetype i = 0; i < s.lines.size(); ++i) {
        if (auto f = lineFault(s.lines[i], int(i)))
            return f;
        sum += lineAmount(s.lines[i]);
        // Tested after each line, so the index names the line that crossed the limit.
        if (sum > kMaxMoney)
            return Fault { int(i), Field::Price,
                QStringLiteral("fiş tutarı çok büyük (en çok %1)")
                    .arg(formatDecimal(kMaxMoney, kMoneyPlaces)) };
    }
    return paymentFault(sum, s.cash, s.card);
}

QString formatDecimal(qint64 value, int places)
{
    const qint64 scale = scaleOf(places);
    const bool negative = value < 0;
    // The sign is set aside because -5 / 100 is 0 and would lose it: -5 with 2 places gives 0,
    // then 5 padded to 05, so -0.05. Negating as unsigned also covers the smallest qint64, which
    // has no positive counterpart.
    const quint64 v = negative ? quint64(0) - quint64(value) : quint64(value);
    QString t = QString::number(v / quint64(scale));
    if (places > 0)
        t += QChar('.') + QStringLiteral("%1").arg(v % quint64(scale), places, 10, QChar('0'));
    return negative ? QChar('-') + t : t;
}

} // namespace sdk::sale
