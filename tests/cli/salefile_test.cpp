// The sale-line reader: what it accepts, and where it points when it refuses a file.
#include "cli/salefile.h"
#include "sdk/contract.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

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
    // Lines ended by a carriage return alone, as old Mac spreadsheets write them.
    { "csvCarriageReturnsOnly",
        "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\rELMA,1,12.50,8\r\rARMUT,0.5,3,18\r",
        { { "ELMA", 1000, 125000, 8, 2, 14 }, { "ARMUT", 500, 30000, 18, 4, 13 } } },
    { "jsonCarriageReturnsOnly",
        "[\r {\"CINSI\": \"ELMA\", \"MIKTARI\": 1,\r  \"KDVDAHILFIYATI\": 12.5, \"KDV\": 8}\r]\r",
        { { "ELMA", 1000, 125000, 8, 3, 34 } } },
    // Visible characters of other categories stay: a line separator (Zl), a character beyond
    // U+FFFF (So), a no-break space (Zs); and the mark at the very start of the file is the
    // file's encoding, not part of the header.
    { "visibleCharactersAroundFormatOnes",
        "\xEF\xBB\xBF"
        "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\n"
        "\"A\xE2\x80\xA8"
        "B\",1,1,8\n"
        "\xF0\x9F\x98\x80 KEK,1,1,8\n"
        "SU\xC2\xA0"
        "0.5L,1,1,8\n",
        { { QString::fromUtf16(u"A\u2028B"), 1000, 10000, 8, 2, 11 },
            { QString::fromUtf16(u"\U0001F600 KEK"), 1000, 10000, 8, 3, 12 },
            { QString::fromUtf16(u"SU\u00A00.5L"), 1000, 10000, 8, 4, 13 } } },
};

INSTANTIATE_TEST_SUITE_P(Cli, CliSaleFileGood, ::testing::ValuesIn(kGood),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    QByteArray data; // QByteArrayLiteral keeps NUL bytes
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
    ASSERT_FALSE(readSaleData(c.data, QStringLiteral("satis.csv"), &lines, &e));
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
    // Invisible format characters (Unicode Cf) would reach the fiscal journal unseen or turn
    // the printed line around: refused like control characters, naming the character.
    { "rightToLeftOverride", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nA,1,1,8\nEL\xE2\x80\xAEMA,1,1,8\n",
        3, 1, "CINSI: ürün adında görünmeyen biçim karakteri var: U+202E (adın 3. karakteri)" },
    { "zeroWidthSpace", "CINSI;MIKTARI;KDVDAHILFIYATI;KDV\n \"\xE2\x80\x8B\";1;1;8\n", 2, 2,
        "biçim karakteri var: U+200B" },
    // A byte-order mark past the start of the file is a character of the name.
    { "byteOrderMarkInAName",
        "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\n\xEF\xBB\xBF"
        "ELMA,1,1,8\n",
        2, 1, "biçim karakteri var: U+FEFF (adın 1. karakteri)" },
    { "softHyphen",
        "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nKAR\xC2\xAD"
        "PUZ,1,1,8\n",
        2, 1, "U+00AD" },
    // Beyond U+FFFF: a tag character, two UTF-16 units.
    { "tagCharacter", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nA\xF3\xA0\x81\x81,1,1,8\n", 2, 1,
        "U+E0041" },
    { "jsonEscapedFormatCharacter",
        "[{\"CINSI\": \"\\u202eAMLE\", \"MIKTARI\": 1, \"KDVDAHILFIYATI\": 1, \"KDV\": 8}]", 1, 12,
        "U+202E" },
    { "jsonEscapedByteOrderMark",
        "[{\"CINSI\": \"\\ufeff\", \"MIKTARI\": 1, \"KDVDAHILFIYATI\": 1, \"KDV\": 8}]", 1, 12,
        "U+FEFF" },
    // Half a surrogate pair is no character at all.
    { "jsonLoneSurrogate",
        "[{\"CINSI\": \"A\\ud83dB\", \"MIKTARI\": 1, \"KDVDAHILFIYATI\": 1, \"KDV\": 8}]", 1, 12,
        "eşi olmayan vekil" },
    { "jsonLoneLowSurrogate",
        "[{\"CINSI\": \"A\", \"NOT\": \"\\ude00\", \"MIKTARI\": 1, \"KDVDAHILFIYATI\": 1, "
        "\"KDV\": 8}]",
        1, 24, "eşi olmayan vekil" },
    // UTF-16, with or without its mark, is named as such rather than as a broken text file.
    { "utf16LittleEndian",
        QByteArrayLiteral("\xFF\xFE"
                          "C\0I\0N\0S\0I\0"),
        1, 1, "UTF-16 desteklenmiyor" },
    { "utf16BigEndian", QByteArrayLiteral("\xFE\xFF\0C\0I\0N\0S\0I"), 1, 1,
        "UTF-16 desteklenmiyor" },
    { "utf16WithoutMark", QByteArrayLiteral("C\0I\0N\0S\0I\0"), 1, 1, "UTF-16 desteklenmiyor" },
    // A NUL further in is still no text.
    { "nulByte", QByteArrayLiteral("CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nA\0,1,1,8\n"), 2, 2, "NUL" },
    // A carriage return inside a line of a line-feed file is no line end: it is a character.
    { "strayCarriageReturn", "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nA\rB,1,1,8\n", 2, 1,
        "denetim karakteri" },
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
    EXPECT_EQ(sdk::formatMoney(2900), QStringLiteral("29.00"));
    EXPECT_EQ(sdk::formatMoney(5), QStringLiteral("0.05"));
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

namespace {

QByteArray csvLines(int count)
{
    QByteArray b = "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\n";
    for (int i = 0; i < count; ++i)
        b += "A,1,1,8\n";
    return b;
}

QByteArray jsonLines(int count)
{
    QByteArray b = "[\n";
    for (int i = 0; i < count; ++i)
        b += QByteArray(i ? ",\n" : "")
            + "{\"CINSI\": \"A\", \"MIKTARI\": 1, \"FIYATI\": 1, \"KDV\": 8}";
    return b + "\n]\n";
}

} // namespace

// A receipt holds at most 1000 lines, and the check stops at the first line past them: what
// follows is neither decoded nor reported.
TEST(CliSaleFile, CheckingStopsAtTheLinePastTheLimit)
{
    struct Case {
        const char* label;
        QByteArray data;
        int line; // 0: accepted
        const char* message;
    };
    const Case cases[] = {
        { "csvAtTheLimit", csvLines(1000) + "\n\n", 0, "" },
        { "csvOnePast", csvLines(1001), 1002, "en çok 1000 satır" },
        // Blank lines are no sale lines; the line number still counts them.
        { "csvOnePastAfterBlankLines", "\n\n" + csvLines(1001), 1004, "en çok 1000 satır" },
        // Text that is no UTF-8 after the line past the limit is never read.
        { "csvOnePastThenNoText", csvLines(1001) + "\xC3(,1,1,8\n" + QByteArray(100, '\0'), 1002,
            "en çok 1000 satır" },
        { "jsonAtTheLimit", jsonLines(1000), 0, "" },
        { "jsonOnePast", jsonLines(1001), 1002, "en çok 1000 satır" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QList<SaleLine> lines;
        InputError e;
        const bool ok = readSaleData(c.data, QStringLiteral("f"), &lines, &e);
        EXPECT_EQ(ok, c.line == 0) << e.format().toStdString();
        if (c.line == 0) {
            EXPECT_EQ(lines.size(), 1000);
            continue;
        }
        EXPECT_EQ(e.line, c.line) << e.format().toStdString();
        EXPECT_TRUE(e.message.contains(QString::fromUtf8(c.message))) << e.format().toStdString();
    }
}

// Only regular files are read, and only up to kMaxSaleFileBytes: a FIFO would block the open, a
// device such as /dev/zero never ends, a huge file would be held in memory whole. Each is
// refused at once, before it is read.
TEST(CliSaleFile, ReadsRegularFilesUpToTheLimitOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("satis.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto sparse = [&](const char* name, qint64 size) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(size));
        return path;
    };
    // A valid file of exactly the limit: one line with a long column the receipt ignores.
    const QByteArray head = "CINSI,MIKTARI,KDVDAHILFIYATI,KDV,NOT\nELMA,1,1,8,";
    const QString atLimit = dir.filePath(QStringLiteral("sinirda.csv"));
    {
        QFile f(atLimit);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(head + QByteArray(kMaxSaleFileBytes - head.size() - 1, 'x') + "\n");
    }
    ASSERT_EQ(QFileInfo(atLimit).size(), kMaxSaleFileBytes);

    struct Case {
        QString path;
        const char* message; // empty: read
    };
    const Case cases[] = {
        { atLimit, "" },
        { dir.path(), "bir dizin" },
        { fifo, "bir FIFO" },
        { QStringLiteral("/dev/zero"), "bir aygıt dosyası" },
        { QStringLiteral("/dev/urandom"), "bir aygıt dosyası" },
        { sparse("fazla.csv", kMaxSaleFileBytes + 1), "dosya çok büyük: en çok 2097152 bayt" },
        { sparse("dev.csv", qint64(1) << 30), "dosya çok büyük" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QList<SaleLine> lines;
        InputError e;
        const bool ok = readSaleFile(c.path, &lines, &e);
        EXPECT_EQ(ok, *c.message == 0) << e.format().toStdString();
        if (ok) {
            EXPECT_EQ(lines.size(), 1);
            continue;
        }
        EXPECT_EQ(e.line, 0);
        EXPECT_TRUE(e.format().startsWith(c.path + QStringLiteral(": ")))
            << e.format().toStdString();
        EXPECT_TRUE(e.message.contains(QString::fromUtf8(c.message))) << e.format().toStdString();
    }
}
