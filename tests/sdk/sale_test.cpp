// The sale's rules: what the printer cannot print is refused before anything is sent, with the
// line and field named.
#include "sdk/sale.h"

#include <gtest/gtest.h>
#include <limits>

using namespace sdk::sale;

namespace {

// Quantity counts thousandths of a unit and price ten-thousandths of a lira, so the defaults mean
// 1.000 × 1.0000, an amount of 100 kuruş. They make a valid line, which lets a table row spoil one
// field and leave the rest alone.
Line line(const char16_t* name, qint64 quantity = 1000, qint64 price = 10000, int vat = 8)
{
    return Line { QString::fromUtf16(name), quantity, price, vat };
}

// Turns a missing fault into readable text, so a failed expectation can stream the result whether
// or not it holds a value.
std::string text(const std::optional<QString>& s)
{
    return s ? s->toStdString() : std::string("(none)");
}

} // namespace

TEST(SaleName, WhatCannotBePrintedAsItReads)
{
    const struct {
        const char* what;
        QString name;
        // Matching a fragment leaves the rest of the wording free. For characters that can't be
        // seen the fragment is the code point itself, so the message has to name it.
        const char* fault; // part of the message; nullptr: accepted
    } cases[] = {
        { "plain", QStringLiteral("EKMEK"), nullptr },
        { "Turkish capitals", QStringLiteral("ŞİŞLİ ÇĞÖÜ"), nullptr },
        { "combining mark after a letter", QStringLiteral("SU") + QChar(0x0307), nullptr },
        { "21 characters", QString(21, QChar(u'Ğ')), nullptr },
        { "21 code points, one beyond U+FFFF",
            QString(20, QChar(u'A')) + QString::fromUcs4(U"\U0001F35E"), nullptr },
        { "22 characters", QString(22, QChar(u'A')), "en çok 21 karakter" },
        { "empty", QString(), "boş" },
        { "tab", QStringLiteral("A\tB"), "denetim karakteri" },
        { "right-to-left override", QStringLiteral("AB") + QChar(0x202E), "U+202E" },
        { "zero-width space", QChar(0x200B) + QStringLiteral("A"), "U+200B" },
        { "soft hyphen", QStringLiteral("A") + QChar(0x00AD), "U+00AD" },
        { "only combining marks", QString(3, QChar(0x0301)), "boş görünür" },
        { "no-break spaces", QString(2, QChar(0x00A0)), "boş görünür" },
        { "ideographic space", QString(1, QChar(0x3000)), "boş görünür" },
    };
    // The length rule counts code points, not UTF-16 units: 20 letters plus one character beyond
    // U+FFFF make 22 units in a QString yet pass, while 22 plain letters are refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = nameFault(c.name);
        if (!c.fault) {
            EXPECT_FALSE(f) << text(f);
            continue;
        }
        // A fatal check, because the next line dereferences the optional.
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->contains(QString::fromUtf8(c.fault))) << text(f);
    }
}

TEST(SaleLine, AmountRoundsHalfUpAndMustBeAtLeastOneKurus)
{
    // Quantity × price comes out in units of 10^-7 lira, so 100,000 of them make one kuruş. 333 ×
    // 150 = 49,950 stays under half of that and gives 0; 1000 × 50 = 50,000 is exactly half and
    // gives 1; 3000 × 3333 = 9,999,000 is 99.99 kuruş and gives 100.
    EXPECT_EQ(lineAmount(1, 1), 0); // 0.001 × 0.0001
    EXPECT_EQ(lineAmount(333, 150), 0); // 0.333 × 0.0150 = 0.004995
    EXPECT_EQ(lineAmount(1000, 50), 1); // 0.005 rounds up
    EXPECT_EQ(lineAmount(1000, 49), 0);
    EXPECT_EQ(lineAmount(3000, 3333), 100); // 3 × 0.3333 = 0.9999
    // 99999.999 × 999999.9999 = 99,999,998,990.00000001: exact in 64 bits
    EXPECT_EQ(lineAmount(kMaxQuantity, kMaxPrice), 9'999'999'899'000);

    // Each row breaks one rule and expects the field to correct. An amount that rounds to zero or
    // grows too large is charged to the price, even though the quantity has a share in it: in
    // "amount over" both factors are at their permitted maximum and only the product is refused.
    const struct {
        const char* what;
        Line l;
        Field field;
        const char* fault;
    } cases[] = {
        { "rounds to zero", line(u"SAKIZ", 1, 1), Field::Price, "0.00'a yuvarlanıyor" },
        { "0.333 × 0.0150", line(u"TOZ", 333, 150), Field::Price, "0.00'a yuvarlanıyor" },
        { "zero quantity", line(u"SU", 0), Field::Quantity, "miktar" },
        { "quantity over", line(u"SU", kMaxQuantity + 1), Field::Quantity, "99999.999" },
        { "negative price", line(u"SU", 1000, -1), Field::Price, "fiyat" },
        { "price over", line(u"SU", 1000, kMaxPrice + 1), Field::Price, "999999.9999" },
        { "rate over", line(u"SU", 1000, 10000, 101), Field::Vat, "KDV" },
        { "amount over", line(u"ALTIN", kMaxQuantity, kMaxPrice), Field::Price, "çok büyük" },
        { "blank name", line(u"   "), Field::Name, "boş" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Line l = c.l;
        // Names are normalized before they are checked. The three-space name must still be refused
        // afterwards, and "boş" matches the message for an empty name as well as the one for a
        // name that looks empty.
        l.name = normalizedName(l.name);
        // Index 4 is passed in and must come back in the fault; a position of zero could not be
        // told from a field left at its default.
        const auto f = lineFault(l, 4);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->line, 4);
        EXPECT_EQ(int(f->field), int(c.field));
        EXPECT_TRUE(f->message.contains(QString::fromUtf8(c.fault))) << f->message.toStdString();
    }
    EXPECT_FALSE(lineFault(line(u"SU", 1000, 50), 0));
    EXPECT_FALSE(lineFault(line(u"ALTIN", 100'000, 10'000'000'000 / 10), 0)); // 100 × 100000.0000
}

TEST(SalePayments, CoverTheTotalChangeOnlyInCashAndStayWithinThePrintersLimit)
{
    const struct {
        const char* what;
        // All in kuruş. "negative cash" adds up to exactly the total (-1 + 1001 = 1000), so
        // comparing the sum alone would let it through. In "card over the rest" cash leaves 500 to
        // pay and the card brings 600; change can't be given on a card.
        qint64 total, cash, card;
        std::optional<Field> fault;
    } cases[] = {
        { "cash exact", 1000, 1000, 0, std::nullopt },
        { "cash with change", 1000, 5000, 0, std::nullopt },
        { "card exact", 1000, 0, 1000, std::nullopt },
        { "split", 1000, 400, 600, std::nullopt },
        { "short", 1000, 500, 0, Field::Cash },
        { "card over the rest", 1000, 500, 600, Field::Card },
        { "card alone over", 1000, 0, 1001, Field::Card },
        { "negative cash", 1000, -1, 1001, Field::Cash },
        // The printer takes no payment above 100,000,000.00, so neither does anyone before it.
        { "cash at the limit", kMaxMoney, kMaxMoney, 0, std::nullopt },
        { "cash over the limit", 1000, kMaxMoney + 1, 0, Field::Cash },
        { "card over the limit", kMaxMoney, 0, kMaxMoney + 1, Field::Card },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = paymentFault(c.total, c.cash, c.card);
        // Fatal, since the block below dereferences both optionals once they are known to agree.
        ASSERT_EQ(f.has_value(), c.fault.has_value()) << (f ? f->message.toStdString() : "");
        if (f) {
            EXPECT_EQ(int(f->field), int(*c.fault));
            // Line -1 marks a fault that belongs to the payment and not to a line of the sale.
            EXPECT_EQ(f->line, -1);
        }
    }
}

TEST(SaleWhole, NamesTheFirstFaultyLineAndChecksTheTotal)
{
    Sale s;
    s.lines = { line(u"EKMEK"), line(u"SAKIZ", 1, 1), line(u"SU", 0) };
    s.cash = 10000;
    auto f = saleFault(s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->line, 1);

    // With no lines there is no index to name, so the fault points at the list itself through
    // Field::Lines.
    s.lines = {};
    f = saleFault(s);
    ASSERT_TRUE(f);
    EXPECT_EQ(int(f->field), int(Field::Lines));

    // Two lines each within the limit whose sum is not.
    s.lines = { line(u"A", 100'000, 6'000'000'000), line(u"B", 100'000, 6'000'000'000) };
    // Each line comes to 100.000 × 600000.0000 = 60,000,000.00, so the sum is 120,000,000.00
    // against a limit of 100,000,000.00. The fault is placed on index 1, the line that takes the
    // running total past the limit.
    s.cash = kMaxMoney;
    f = saleFault(s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->line, 1);
    EXPECT_TRUE(f->message.contains(QStringLiteral("fiş tutarı çok büyük")));

    // One line more than allowed, each valid by itself, so the count is what gets refused.
    s.lines = QList<Line>(kMaxLines + 1, line(u"SU"));
    s.cash = kMaxMoney;
    f = saleFault(s);
    ASSERT_TRUE(f);
    EXPECT_EQ(int(f->field), int(Field::Lines));

    // 2.000 × 7.5000 = 15.00, or 1500 kuruş, paid exactly in cash.
    s.lines = { line(u"EKMEK", 2000, 75000) };
    s.cash = 1500;
    EXPECT_FALSE(saleFault(s));
    EXPECT_EQ(total(s.lines), 1500);
}

TEST(SaleDecimal, ExactTextOfAScaledValue)
{
    // The second argument says how many of the last digits are decimals. Small values need zeros
    // in front (1 with 3 decimals is 0.001), and -5 with 2 must keep its sign although its whole
    // part is 0.
    EXPECT_EQ(formatDecimal(125000, 4), QStringLiteral("12.5000"));
    EXPECT_EQ(formatDecimal(1, 3), QStringLiteral("0.001"));
    EXPECT_EQ(formatDecimal(kMaxMoney, 2), QStringLiteral("100000000.00"));
    EXPECT_EQ(formatDecimal(-5, 2), QStringLiteral("-0.05"));
    EXPECT_EQ(formatDecimal(7, 0), QStringLiteral("7"));
    // The smallest qint64 has no positive counterpart in that type, so a formatter that simply
    // negates the value would overflow here.
    EXPECT_EQ(formatDecimal(std::numeric_limits<qint64>::min(), 2),
        QStringLiteral("-92233720368547758.08"));
}
