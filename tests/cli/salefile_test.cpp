// The sale-line reader: what it accepts, and where it points when it refuses a file.
#include "salefile.h"

#include <gtest/gtest.h>

using namespace cli;

namespace {

struct DecimalCase {
    const char* text;
    int places;
    std::optional<qint64> value;
    const char* why; // part of the reason when refused
};

class CliDecimal : public ::testing::TestWithParam<DecimalCase> { };

TEST_P(CliDecimal, ScalesOrRefuses)
{
    const DecimalCase& c = GetParam();
    QString why;
    const auto v = parseDecimal(QString::fromUtf8(c.text), c.places, &why);
    EXPECT_EQ(v, c.value) << c.text;
    if (!c.value) {
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.why))) << why.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliDecimal,
    ::testing::Values(DecimalCase { "12.5", 4, 125000, "" }, DecimalCase { "12", 2, 1200, "" },
        DecimalCase { " 0.125 ", 3, 125, "" }, DecimalCase { "1.50000", 4, 15000, "" },
        DecimalCase { "-3", 0, -3, "" }, DecimalCase { "007.10", 2, 710, "" },
        DecimalCase { "999999999999.99", 2, 99999999999999, "" },
        DecimalCase { "12,5", 4, std::nullopt, "nokta" },
        DecimalCase { "abc", 4, std::nullopt, "sayı değil" },
        DecimalCase { "", 4, std::nullopt, "boş" },
        DecimalCase { "1.2.3", 4, std::nullopt, "sayı değil" },
        DecimalCase { ".5", 4, std::nullopt, "sayı değil" },
        DecimalCase { "5.", 4, std::nullopt, "sayı değil" },
        DecimalCase { "1e3", 4, std::nullopt, "sayı değil" },
        DecimalCase { "1.23456", 4, std::nullopt, "en çok 4 ondalık" },
        DecimalCase { "18.5", 0, std::nullopt, "tam sayı" },
        DecimalCase { "1234567890123", 2, std::nullopt, "çok büyük" }));

struct GoodCase {
    const char* name;
    const char* data;
    std::vector<SaleLine> expected; // line and kdvColumn compared too
};

class CliSaleFileGood : public ::testing::TestWithParam<GoodCase> { };

TEST_P(CliSaleFileGood, ReadsEveryLine)
{
    const GoodCase& c = GetParam();
    QList<SaleLine> lines;
    InputError e;
    ASSERT_TRUE(readSaleData(QByteArray(c.data), QStringLiteral("f"), &lines, &e))
        << e.format().toStdString();
    ASSERT_EQ(lines.size(), qsizetype(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const SaleLine& want = c.expected[i];
        const SaleLine& got = lines[qsizetype(i)];
        EXPECT_EQ(got.name, want.name) << i;
        EXPECT_EQ(got.quantity, want.quantity) << i;
        EXPECT_EQ(got.price, want.price) << i;
        EXPECT_EQ(got.kdv, want.kdv) << i;
        EXPECT_EQ(got.line, want.line) << i;
        EXPECT_EQ(got.kdvColumn, want.kdvColumn) << i;
    }
}

const GoodCase kGood[] = {
    { "csv", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nELMA,1,12.50,8\nARMUT,0.5,3,18\n",
        { { "ELMA", 1000, 125000, 8, 2, 14 }, { "ARMUT", 500, 30000, 18, 3, 13 } } },
    // Byte-order mark, CR LF, semicolons, blank lines, the window's column names in another
    // order, an extra column and a quoted name holding the separator and a doubled quote.
    { "csvSpreadsheet",
        "\xEF\xBB\xBF"
        "KDV;FIYATI;STOKKODU;MIKTAR;cinsi\r\n\r\n"
        "8;12.5;A1;2;\"ELMA; \"\"AMASYA\"\"\"\r\n"
        "0;1;A2;1;MARLBORO SİGARA\r\n\r\n",
        { { "ELMA; \"AMASYA\"", 2000, 125000, 8, 3, 1 },
            { "MARLBORO SİGARA", 1000, 10000, 0, 4, 1 } } },
    { "json",
        "[\n  {\"CINSI\": \"ELMA\", \"MIKTARI\": 1, \"KDVDAHILFIYATI\": 12.5, \"KDV\": 8},\n"
        "  {\"KDV\": \"18\", \"CINSI\": \"\\u00c7AY \\\"RİZE\\\"\", \"MIKTAR\": \"2.000\",\n"
        "   \"FIYATI\": 7, \"BARKOD\": [1, {\"a\": null}], \"NOT\": true}\n]\n",
        { { "ELMA", 1000, 125000, 8, 2, 66 }, { "ÇAY \"RİZE\"", 2000, 70000, 18, 3, 11 } } },
};

INSTANTIATE_TEST_SUITE_P(Cli, CliSaleFileGood, ::testing::ValuesIn(kGood),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    const char* data;
    int line;
    int column;
    const char* message; // part of the message
};

class CliSaleFileBad : public ::testing::TestWithParam<BadCase> { };

TEST_P(CliSaleFileBad, PointsAtTheFault)
{
    const BadCase& c = GetParam();
    QList<SaleLine> lines;
    InputError e;
    ASSERT_FALSE(readSaleData(QByteArray(c.data), QStringLiteral("satis.csv"), &lines, &e));
    EXPECT_EQ(e.line, c.line) << e.format().toStdString();
    EXPECT_EQ(e.column, c.column) << e.format().toStdString();
    EXPECT_TRUE(e.message.contains(QString::fromUtf8(c.message))) << e.format().toStdString();
    EXPECT_TRUE(
        e.format().startsWith(QStringLiteral("satis.csv:%1:%2: ").arg(c.line).arg(c.column)))
        << e.format().toStdString();
}

const BadCase kBad[] = {
    { "missingColumn", "CINSI,MIKTARI,KDVDAHILFIYATI\nELMA,1,2\n", 1, 1, "eksik sütun: KDV" },
    { "duplicateColumn", "CINSI,MIKTARI,FIYATI,KDVDAHILFIYATI,KDV\n", 1, 22,
        "KDVDAHILFIYATI sütunu iki kez" },
    { "priceNotANumber", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nELMA,1,abc,8\n", 2, 8,
        "KDVDAHILFIYATI: sayı değil: \"abc\"" },
    { "decimalComma", "CINSI;MIKTARI;KDVDAHILFIYATI;KDV\nELMA;1;12,50;8\n", 2, 8, "nokta" },
    { "decimalCommaSplitsTheLine", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nELMA,1,12,50,8\n", 2, 14,
        "fazla alan" },
    { "rateWithFraction", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nA,1,1,8\nB,1,1, 18.5\n", 3, 8,
        "KDV: tam sayı" },
    { "rateAbove100", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nA,1,1,101\n", 2, 7, "0 ile 100" },
    { "zeroQuantity", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nA,0,1,8\n", 2, 3, "MIKTARI: miktar" },
    { "negativePrice", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nA,1,-2,8\n", 2, 5, "fiyat 0'dan" },
    { "tooManyQuantityDecimals", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nA,1.0005,1,8\n", 2, 3,
        "en çok 3 ondalık" },
    { "emptyName", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\n  ,1,1,8\n", 2, 3, "ürün adı boş" },
    { "fieldsMissing", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nA,1,1\n", 2, 6, "KDV: alan eksik" },
    { "unclosedQuote", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\n\"ELMA,1,1,8\n", 2, 1,
        "kapanmamış tırnak" },
    { "textAfterQuote", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\n\"ELMA\"x,1,1,8\n", 2, 7,
        "ayırıcı bekleniyordu" },
    { "headerOnly", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\n", 2, 1, "satış satırı yok" },
    { "empty", "", 1, 1, "dosya boş" },
    { "badUtf8", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nA,1,1,8\n\xC3(,1,1,8\n", 3, 1, "UTF-8" },
    { "jsonMissingField",
        "[\n {\"CINSI\": \"A\", \"MIKTARI\": 1, \"KDVDAHILFIYATI\": 1, \"KDV\": 8},\n"
        "   {\"CINSI\": \"B\", \"MIKTARI\": 1, \"KDV\": 8}\n]",
        3, 4, "eksik alan: KDVDAHILFIYATI" },
    { "jsonPriceNotANumber",
        "[{\"CINSI\": \"A\", \"MIKTARI\": 1,\n  \"KDVDAHILFIYATI\": \"on iki\", \"KDV\": 8}]", 2,
        21, "KDVDAHILFIYATI: sayı değil" },
    { "jsonSyntax", "[\n  {\"CINSI\": \"A\" \"MIKTARI\": 1}\n]", 2, 17, "',' ya da '}'" },
    { "jsonNameNotText", "[{\"CINSI\": 5, \"MIKTARI\": 1, \"KDVDAHILFIYATI\": 1, \"KDV\": 8}]", 1,
        12, "CINSI: metin bekleniyordu" },
    { "jsonEmptyArray", "  []  ", 1, 3, "satış satırı yok" },
    { "jsonTrailingText",
        "[{\"CINSI\": \"A\", \"MIKTARI\": 1, \"KDVDAHILFIYATI\": 1, \"KDV\": 8}] x", 1, 63,
        "fazla metin" },
    { "jsonNotAnArrayOfObjects", "[1]", 1, 2, "satır nesnesi" },
    // One object without its array is JSON still, not a CSV header missing its columns.
    { "jsonObjectWithoutArray",
        "\n  {\"CINSI\": \"A\", \"MIKTARI\": 1, \"KDVDAHILFIYATI\": 1, \"KDV\": 8}", 2, 3,
        "satır dizisi" },
    { "jsonUnclosed", "[{\"CINSI\": \"A", 1, 14, "kapanmamış metin" },
};

INSTANTIATE_TEST_SUITE_P(Cli, CliSaleFileBad, ::testing::ValuesIn(kBad),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliSaleFile, AmountsRoundHalfUpToKurusAsThePrinterDoes)
{
    // 0.333 x 1.5 = 0.4995 -> 0.50; 3 x 0.3333 = 0.9999 -> 1.00; 0.001 x 0.0049 -> 0.00
    const struct {
        qint64 quantity, price, kurus;
    } cases[] = { { 333, 15000, 50 }, { 3000, 3333, 100 }, { 1, 49, 0 }, { 2000, 60000, 1200 },
        { 99'999'999, 9'999'999'999, 9'999'999'899'000 } };
    for (const auto& c : cases)
        EXPECT_EQ((SaleLine { QString(), c.quantity, c.price, 0, 0, 0 }.amount()), c.kurus)
            << c.quantity << " x " << c.price;
    EXPECT_EQ(formatKurus(2900), QStringLiteral("29.00"));
    EXPECT_EQ(formatKurus(5), QStringLiteral("0.05"));
}

TEST(CliSaleFile, UnreadableFileIsNamed)
{
    QList<SaleLine> lines;
    InputError e;
    EXPECT_FALSE(readSaleFile(QStringLiteral("/nonexistent/satis.csv"), &lines, &e));
    EXPECT_TRUE(e.format().startsWith(QStringLiteral("/nonexistent/satis.csv: okunamadı")))
        << e.format().toStdString();
}

} // namespace
