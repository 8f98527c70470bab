// The sale receipt: number text, name escaping, the document line by line, FisKes's paths.
#include "device/receipt.h"
#include "fakeprinter.h"
#include "saledata.h"

#include "sdk/protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// The join puts CRLF between the lines and the extra CRLF ends the last one, so an empty list
// gives a lone CRLF, not empty text. PaymentLines therefore compares with QString() when it
// expects no payment lines.
QString doc(const QStringList& lines)
{
    return lines.join(QStringLiteral("\r\n")) + "\r\n";
}

// Uses EXPECT because ASSERT needs a function that returns void. After a parse error the document
// is null and object() is empty, so the caller's own checks go on and fail on missing values; the
// message prints the whole text to show where it broke.
QJsonObject parse(const QString& text)
{
    QJsonParseError err;
    const QJsonDocument d = QJsonDocument::fromJson(text.toUtf8(), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << err.errorString().toStdString() << "\n"
                                                   << text.toStdString();
    return d.object();
}

} // namespace

// places is the number of digits after the point. text is read as Latin-1, so keep the expected
// numbers in plain ASCII.
struct FixedCase {
    double value;
    int places;
    const char* text;
};

class DeviceNumberText : public ::testing::TestWithParam<FixedCase> { };

TEST_P(DeviceNumberText, FullStopNoGroupingHalfAwayFromZero)
{
    const FixedCase& c = GetParam();
    EXPECT_EQ(device::formatFixed(c.value, c.places), QString::fromLatin1(c.text))
        << c.value << " places " << c.places;
}

// The cases also pin that rounding happens once: 1.0004999 to three places is 1.000, while
// rounding it to 1.0005 first and then again would give 1.001. A carry may add an integer digit
// (9.9995 becomes 10.000), and a value that rounds to zero loses its minus sign (-0.0001 becomes
// 0.000).
INSTANTIATE_TEST_SUITE_P(Device, DeviceNumberText,
    ::testing::Values(FixedCase { 2, 3, "2.000" }, FixedCase { 12.5, 4, "12.5000" },
        FixedCase { 1234.5, 2, "1234.50" }, FixedCase { 1234567, 3, "1234567.000" },
        // binary 2.675 is 2.67499999...; the decimal the operator typed rounds up
        FixedCase { 2.675, 2, "2.68" }, FixedCase { 1.0005, 3, "1.001" },
        FixedCase { 1.00005, 4, "1.0001" }, FixedCase { 0.125, 2, "0.13" },
        FixedCase { 1.0004999, 3, "1.000" }, FixedCase { -2.675, 2, "-2.68" },
        FixedCase { 9.9995, 3, "10.000" }, FixedCase { 999.995, 2, "1000.00" },
        FixedCase { 0.0005, 3, "0.001" }, FixedCase { 0.0004, 3, "0.000" },
        FixedCase { -0.0001, 3, "0.000" }, FixedCase { -0.0, 2, "0.00" },
        FixedCase { 1e-7, 4, "0.0000" }, FixedCase { 5e-324, 2, "0.00" },
        FixedCase { 0.1 + 0.2, 2, "0.30" }, FixedCase { 29, 2, "29.00" },
        FixedCase { 1e21, 2, "1000000000000000000000.00" },
        FixedCase { 123456789.98765, 4, "123456789.9877" }));

TEST(DeviceNumberText, FormatMatchesLongestValues)
{
    // The largest double has 309 integer digits; it must come out whole, not in exponent form.
    const QString s = device::formatFixed(std::numeric_limits<double>::max(), 4);
    // 309 integer digits, the point and four decimals make 314 characters.
    EXPECT_EQ(s.size(), 309 + 5);
    // Pins the 17 leading digits, which are enough to identify the double. The digits between them
    // and the point are held by the length check alone.
    EXPECT_TRUE(s.startsWith(QStringLiteral("17976931348623157")));
    EXPECT_TRUE(s.endsWith(QStringLiteral(".0000")));
    // NaN has no decimal text. The exception type is the one FisKes is expected to raise for
    // non-finite prices, quantities and payments.
    EXPECT_THROW(device::formatFixed(std::nan(""), 2), std::invalid_argument);
}

// label becomes the suffix of the test name, so it must be unique and hold just letters, digits or
// underscores. json is the expected output with its surrounding quotes.
struct NameCase {
    const char* label;
    QString name;
    QString json;
};

class DeviceJsonName : public ::testing::TestWithParam<NameCase> { };

// Checks the escaping from both sides: the exact text, and that Qt's parser reads the same name
// back. A wrong but valid escape fails the first check; a wrong expected text fails the second.
TEST_P(DeviceJsonName, EscapedAndRoundTrips)
{
    const NameCase& c = GetParam();
    QString out;
    device::appendJsonString(out, c.name);
    EXPECT_EQ(out, c.json);
    // The string is wrapped in an array so that the parser gets a container at the top level, as a
    // JSON document traditionally needs.
    const QJsonDocument d = QJsonDocument::fromJson(("[" + out + "]").toUtf8());
    ASSERT_TRUE(d.isArray());
    EXPECT_EQ(d.array().at(0).toString(), c.name);
}

INSTANTIATE_TEST_SUITE_P(Device, DeviceJsonName,
    ::testing::Values(NameCase { "plain", QStringLiteral("ELMA"), QStringLiteral("\"ELMA\"") },
        NameCase { "empty", QString(), QStringLiteral("\"\"") },
        NameCase { "quote", QStringLiteral("15\" EKRAN"), QStringLiteral("\"15\\\" EKRAN\"") },
        NameCase { "backslash", QStringLiteral("A\\B"), QStringLiteral("\"A\\\\B\"") },
        NameCase { "controls", QStringLiteral("a\nb\rc\td\be\ff"),
            QStringLiteral("\"a\\nb\\rc\\td\\be\\ff\"") },
        NameCase { "otherControls", QString::fromUtf16(u"x\u0001\u001F\u0000y", 5),
            QStringLiteral("\"x\\u0001\\u001f\\u0000y\"") },
        NameCase {
            "turkish", QStringLiteral("ŞEKER çığ ÖĞÜİ"), QStringLiteral("\"ŞEKER çığ ÖĞÜİ\"") },
        NameCase { "del", QStringLiteral("a\x7f"), QStringLiteral("\"a\x7f\"") }),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------

TEST(DeviceFisKes, DocumentIsByteExact)
{
    Rig rig;
    // The first argument comes out as the item's "ID", the second is matched with the line's KDV,
    // and the third comes out as "DeptID". So the line with rate 18 gets ID 1 and department 3,
    // and the line with rate 8 gets ID 2 and department 2.
    rig.driver->table().AddKDV(1, 18, 3);
    rig.driver->table().AddKDV(2, 8, 2);
    // A row is price, rate, quantity, name. The second row has seven integer digits to show that
    // no grouping or exponent appears, and quotes in the name to show the escaping inside a whole
    // document.
    auto ds = saleLines({ { 12.5, 18, 2.0, QStringLiteral("ELMA") },
        { 1234567.0, 8, 1234567.0, QStringLiteral("Büyük \"A\"") } });

    // 20 is the cash amount and 9 the card amount. They do not match the total of the lines, and
    // the sale still goes out: the payments are written as given.
    ASSERT_TRUE(rig.driver->FisKes(ds.get(), 20, 9));
    EXPECT_EQ(rig.script->calls,
        QStringList({ "PrintDocumentHeader()", "PrintJSONDocumentDeptOnly(...)" }));
    // The odd spacing is part of the contract: the separator opens the next object as ", {", the
    // payments close with "], " and a trailing space, and two keys have a space before the colon.
    // Changing any of it in the writer fails here even though the JSON would mean the same.
    const QString expected = doc({
        "{",
        "  \"FiscalItems\": [",
        "{",
        "  \"ID\": 1,",
        "  \"Quantity\": 2.000,",
        "  \"Price\": 12.5000,",
        "  \"Name\": \"ELMA\",",
        "  \"DeptID\": 3,",
        "  \"Status\": 1,",
        "  \"Adj\" : null",
        "}",
        ", {",
        "  \"ID\": 2,",
        "  \"Quantity\": 1234567.000,",
        "  \"Price\": 1234567.0000,",
        "  \"Name\": \"Büyük \\\"A\\\"\",",
        "  \"DeptID\": 2,",
        "  \"Status\": 1,",
        "  \"Adj\" : null",
        "}",
        "  ],",
        "\"Payments\": [",
        "{",
        "  \"Type\": 0,",
        "  \"Index\": 0,",
        "  \"PaidTotal\": 20.00,",
        "  \"viaByEFT\": false,",
        "  \"SequenceNo\": 0",
        "}",
        ", {",
        "  \"Type\": 1,",
        "  \"Index\": 0,",
        "  \"PaidTotal\": 9.00,",
        "  \"viaByEFT\": false,",
        "  \"SequenceNo\": 1",
        "}",
        "], ",
        "\"FooterNotes\" : null",
        "}",
    });
    EXPECT_EQ(rig.script->json, expected);
    // Parsing after the byte comparison shows that the expected text is itself valid JSON, not
    // merely equal to what the driver wrote.
    const QJsonObject o = parse(rig.script->json);
    EXPECT_EQ(o.value("FiscalItems").toArray().size(), 2);
    EXPECT_TRUE(o.value("FooterNotes").isNull());
}

struct PaymentCase {
    const char* label;
    // nakit is written as the payment with Type 0, visa as the one with Type 1.
    double nakit, visa;
    QStringList lines; // the lines between "  ]," and the footer
};

class DeviceFisKesPayments : public ::testing::TestWithParam<PaymentCase> { };

// Cuts out the part between the end of the items and the footer, so each case lists just its
// payment lines. The fixed item line keeps the rest of the document the same for all cases.
TEST_P(DeviceFisKesPayments, PaymentLines)
{
    const PaymentCase& c = GetParam();
    Rig rig;
    rig.driver->table().AddKDV(1, 18, 1);
    auto ds = saleLines({ { 29.0, 18, 1.0, QStringLiteral("X") } });
    ASSERT_TRUE(rig.driver->FisKes(ds.get(), c.nakit, c.visa));

    const QString json = rig.script->json;
    const QString head = QStringLiteral("  ],\r\n");
    const QString foot = QStringLiteral("\"FooterNotes\" : null\r\n}\r\n");
    ASSERT_TRUE(json.endsWith(foot));
    // The first "  ]," with its indent and CRLF closes FiscalItems. The payments close with "], "
    // without an indent, so the search cannot stop there by mistake.
    const qsizetype from = json.indexOf(head) + head.size();
    const QString between = json.mid(from, json.size() - foot.size() - from);
    EXPECT_EQ(between, c.lines.isEmpty() ? QString() : doc(c.lines));

    const QJsonObject o = parse(json);
    const int entries = int(o.value("Payments").toArray().size());
    const int items = 1;
    // Five lines are fixed: the opening brace, the FiscalItems opener and closer, FooterNotes and
    // the closing brace. An item takes 9 lines, a payment 7, and the Payments array adds 2 when it
    // is written. Cash 20 with card 9 gives 5 + 9 + 2 + 14 = 30.
    EXPECT_EQ(json.count(QStringLiteral("\r\n")), 5 + 9 * items + (entries ? 2 + 7 * entries : 0));
}

static const QStringList kCash20 = { "{", "  \"Type\": 0,", "  \"Index\": 0,",
    "  \"PaidTotal\": 20.00,", "  \"viaByEFT\": false,", "  \"SequenceNo\": 0", "}" };

// opener is "{" when the card is the first entry and ", {" when it follows cash. seq counts the
// entries written, from 0, so a card without cash gets SequenceNo 0 and not 1.
static QStringList card(const char* opener, const char* amount, int seq)
{
    return { opener, "  \"Type\": 1,", "  \"Index\": 0,",
        QStringLiteral("  \"PaidTotal\": %1,").arg(QLatin1StringView(amount)),
        "  \"viaByEFT\": false,", QStringLiteral("  \"SequenceNo\": %1").arg(seq), "}" };
}

// Two conditions are pinned: the array appears when the sum is above zero, and an amount gets an
// entry when it is itself above zero. Cash -5 with card 10 sums to 5, so the array holds the card
// alone, at its full 10.00. Cash 5 with card -10 sums to -5, so there is no Payments key, although
// the cash is positive.
INSTANTIATE_TEST_SUITE_P(Device, DeviceFisKesPayments,
    ::testing::Values(PaymentCase { "cash20card9", 20, 9,
                          QStringList { "\"Payments\": [" } + kCash20 + card(", {", "9.00", 1)
                              + QStringList { "], " } },
        PaymentCase { "cash0card9", 0, 9,
            QStringList { "\"Payments\": [" } + card("{", "9.00", 0) + QStringList { "], " } },
        PaymentCase { "nothingPaid", 0, 0, {} },
        PaymentCase { "negativeCash", -5, 10,
            QStringList { "\"Payments\": [" } + card("{", "10.00", 0) + QStringList { "], " } },
        PaymentCase { "negativeCardSumNotPositive", 5, -10, {} },
        PaymentCase { "cashOnlyRoundsHalfUp", 2.675, 0,
            { "\"Payments\": [", "{", "  \"Type\": 0,", "  \"Index\": 0,", "  \"PaidTotal\": 2.68,",
                "  \"viaByEFT\": false,", "  \"SequenceNo\": 0", "}", "], " } }),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DeviceFisKes, SkippedAndCountedLines)
{
    struct Case {
        const char* label;
        std::vector<SaleLine> rows;
        // The expected result of FisKes, and also whether the printer is called: a sent receipt
        // makes two SDK calls, one that is not sent makes none.
        bool sent;
        QList<int> itemIds; // IDs written, in order
    };
    // A line counts when its price is above zero, even if its rate is missing from the table; with
    // no counted line FisKes returns false. IDs come from the rate table and not from the row
    // position: in the last case the row with rate 99 is left out, rate 8 gives 2 and rate 18
    // gives 1.
    const Case cases[] = {
        { "nonPositivePricesSkipped",
            { { 0.0, 18, 1.0, "A" }, { -1.0, 18, 1.0, "B" }, { 3.0, 18, 1.0, "C" } }, true, { 1 } },
        { "allPricesNotPositive", { { 0.0, 18, 1.0, "A" }, { -2.5, 8, 1.0, "B" } }, false, {} },
        // minus infinity is just a price below zero, not a number the document cannot carry
        { "minusInfinityPriceSkipped",
            { { -std::numeric_limits<double>::infinity(), 18, 1.0, "A" } }, false, {} },
        // counted but not written: the document still goes out, with no items
        { "onlyUnknownRates", { { 5.0, 99, 1.0, "A" } }, true, {} },
        { "unknownRateAmongKnown",
            { { 5.0, 99, 1.0, "A" }, { 5.0, 8, 1.0, "B" }, { 1.0, 18, 1.0, "C" } }, true,
            { 2, 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.driver->table().AddKDV(1, 18, 1);
        rig.driver->table().AddKDV(2, 8, 2);
        auto ds = saleLines(c.rows);
        // Starts on the last row, so that in the cases with several rows RecNo() being 0
        // afterwards proves the cursor was brought back to the first record and not just left
        // alone.
        ds->SetRecNo(int(c.rows.size()) - 1);
        EXPECT_EQ(rig.driver->FisKes(ds.get(), 0, 0), c.sent);
        EXPECT_EQ(rig.script->calls.size(), c.sent ? 2 : 0);
        EXPECT_EQ(ds->RecNo(), 0);
        EXPECT_FALSE(ds->ControlsDisabled());
        if (!c.sent)
            continue;
        const QJsonArray items = parse(rig.script->json).value("FiscalItems").toArray();
        QList<int> ids;
        for (const auto& v : items)
            ids.append(v.toObject().value("ID").toInt());
        EXPECT_EQ(ids, c.itemIds);
    }
}

TEST(DeviceFisKes, EmptyVatTableSendsEmptyItemArray)
{
    // No rates are added, so the line finds no match, but its price of 5.0 still counts and the
    // document is sent. With no items and no payments this leaves just the five fixed lines, the
    // shortest document FisKes sends in these tests.
    Rig rig;
    auto ds = saleLines({ { 5.0, 18, 1.0, "A" } });
    ASSERT_TRUE(rig.driver->FisKes(ds.get(), 0, 0));
    EXPECT_EQ(rig.script->json,
        doc({ "{", "  \"FiscalItems\": [", "  ],", "\"FooterNotes\" : null", "}" }));
    EXPECT_TRUE(parse(rig.script->json).value("FiscalItems").toArray().isEmpty());
}

TEST(DeviceFisKes, DuplicateRateTakesFirstRecord)
{
    Rig rig;
    // The record with the higher ID is added first on purpose: the match must follow the order of
    // adding, not the lowest ID, so both lines get ID 4 and department 6.
    rig.driver->table().AddKDV(4, 18, 6);
    rig.driver->table().AddKDV(2, 18, 7);
    auto ds = saleLines({ { 5.0, 18, 1.0, "A" }, { 6.0, 18, 1.0, "B" } });
    ASSERT_TRUE(rig.driver->FisKes(ds.get(), 0, 0));
    for (const auto& v : parse(rig.script->json).value("FiscalItems").toArray()) {
        EXPECT_EQ(v.toObject().value("ID").toInt(), 4);
        EXPECT_EQ(v.toObject().value("DeptID").toInt(), 6);
    }
}

TEST(DeviceFisKes, NamesOfEveryKindStayValidJson)
{
    Rig rig;
    rig.driver->table().AddKDV(1, 18, 1);
    // DeviceJsonName checks the exact escapes. Here the names travel through the dataset and a
    // whole document and have to come back equal from the parser, including a control character
    // and a line break.
    const QString names[] = { QStringLiteral("a\"b"), QStringLiteral("c\\d"),
        QString::fromUtf16(u"e\u0002\nf"), QStringLiteral("ĞÜŞİÖÇ ğüşıöç") };
    std::vector<SaleLine> rows;
    for (const QString& n : names)
        rows.push_back({ 1.0, 18, 1.0, n });
    auto ds = saleLines(rows);
    ASSERT_TRUE(rig.driver->FisKes(ds.get(), 4, 0));
    const QJsonArray items = parse(rig.script->json).value("FiscalItems").toArray();
    ASSERT_EQ(items.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(items[i].toObject().value("Name").toString(), names[i]);
}

// Invisible format characters (Unicode Cf) in a name would reach the fiscal journal unseen or
// turn the printed line around: refused before anything is sent, naming the record (from 1)
// and the character. A record that is skipped (price 0) is not sent, so its name is not judged.
TEST(DeviceFisKes, FormatCharactersInNamesRaiseBeforeAnySdkCall)
{
    struct Case {
        const char* label;
        QString name; // from a QStringView: QString::fromUtf16 would drop a leading U+FEFF
        const char* codePoint; // nullptr: the name is visible text and is sent
    };
    // U+2028 and U+00A0 are separators and U+1F600 is a symbol, none of them in category Cf, so
    // these names are sent unchanged. U+1F600 and U+E0041 both take two UTF-16 units, so a check
    // that merely refused surrogates would fail the first of them.
    const Case cases[] = {
        { "rightToLeftOverride", QStringView(u"ELMA\u202E").toString(), "U+202E" },
        { "zeroWidthSpace", QStringView(u"A\u200BB").toString(), "U+200B" },
        { "byteOrderMarkAlone", QStringView(u"\uFEFF").toString(), "U+FEFF" },
        { "wordJoiner", QStringView(u"\u2060X").toString(), "U+2060" },
        { "softHyphen", QStringView(u"KAR\u00ADPUZ").toString(), "U+00AD" },
        // Beyond U+FFFF: found on the whole code point, not on its two halves.
        { "tagCharacter", QStringView(u"A\U000E0041").toString(), "U+E0041" },
        { "characterBeyondBmp", QStringView(u"\U0001F600 KEK").toString(), nullptr },
        { "lineSeparator", QStringView(u"A\u2028B").toString(), nullptr },
        { "noBreakSpace", QStringView(u"SU\u00A01L").toString(), nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.driver->table().AddKDV(1, 18, 1);
        // The middle row is priced 0 and carries a forbidden character itself. If skipped names
        // were judged, the error would name record 2; the expected 3 also shows that skipped
        // records still count in the number the operator sees.
        auto ds = saleLines({ { 1.0, 18, 1.0, "OK" },
            { 0.0, 18, 1.0, QStringView(u"SKIPPED\u202E").toString() }, { 1.0, 18, 1.0, c.name } });
        if (!c.codePoint) {
            ASSERT_TRUE(rig.driver->FisKes(ds.get(), 2, 0));
            // Item 1 is the third record, because the skipped one leaves no entry in the document.
            EXPECT_EQ(
                parse(rig.script->json)["FiscalItems"].toArray()[1].toObject()["Name"], c.name);
            continue;
        }
        // The catch is written out because the message matters, not just the type: it has to name
        // the record, the field and the code point.
        try {
            rig.driver->FisKes(ds.get(), 2, 0);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                QStringLiteral("Fiş kesilemedi: 3. kaydın CINSI alanında görünmeyen biçim "
                               "karakteri var (%1)")
                    .arg(QLatin1StringView(c.codePoint)));
        }
        // A refused receipt leaves no trace: no SDK call, controls enabled again, and the cursor
        // on the first record although the bad name is in the last one.
        EXPECT_TRUE(rig.script->calls.isEmpty());
        EXPECT_FALSE(ds->ControlsDisabled());
        EXPECT_EQ(ds->RecNo(), 0);
    }
}

// A document the wire cannot carry in one request (1 MiB) is found out before the header: no
// document is opened for a sale that can never be sent. The limit is on the UTF-8 request, so
// a name of two-byte letters fits where three bytes for each UTF-16 unit would not.
TEST(DeviceFisKes, DocumentPastTheWireLimitRaisesBeforeTheHeader)
{
    auto sale = [](const QString& name) {
        auto ds = std::make_unique<TMemDataSet>();
        ds->AddField(QStringLiteral("KDVDAHILFIYATI"), ftFloat);
        ds->AddField(QStringLiteral("KDV"), ftInteger);
        ds->AddField(QStringLiteral("MIKTARI"), ftFloat);
        ds->AddField(QStringLiteral("CINSI"), ftString); // no size: the name is not cut
        // The values follow the order of the AddField calls above: price, rate, quantity, name.
        ds->Append({ 1.0, 18, 1.0, name });
        ds->Open();
        return ds;
    };
    // What the SDK sends for a document, and checks against the limit.
    auto requestSize = [](const QString& document) {
        // Measures with the SDK's own encoder, so the expected sizes include whatever the request
        // adds around the document and its escaping.
        return sdk::encodeRequest({ sdk::Command::PrintJSONDocumentDeptOnly, { document } }).size();
    };
    qsizetype base = 0; // the request with an empty name; each character adds its UTF-8 bytes
    {
        Rig rig;
        rig.driver->table().AddKDV(1, 18, 1);
        ASSERT_TRUE(rig.driver->FisKes(sale(QString()).get(), 1, 0));
        base = requestSize(rig.script->json);
    }
    // The bytes left for the name in a request that just fits. An ASCII letter uses one of them; Ş
    // uses two in UTF-8 although it is a single UTF-16 unit.
    const qsizetype room = qsizetype(sdk::kMaxPayload) - base;
    struct Case {
        const char* label;
        QString name;
        qsizetype size; // of the request
    };
    // room may be odd, so room / 2 * 2 is either room or one byte less, and one more Ş goes past
    // the limit by one or two bytes. Counting three bytes for each unit would put the fitting Ş
    // name at about one and a half times room and refuse it wrongly.
    const Case cases[] = {
        { "asciiFillsTheLimit", QString(room, QChar('x')), base + room },
        { "asciiOneByteOver", QString(room + 1, QChar('x')), base + room + 1 },
        { "twoByteLettersFit", QString(room / 2, QChar(u'Ş')), base + room / 2 * 2 },
        { "twoByteLettersOver", QString(room / 2 + 1, QChar(u'Ş')), base + (room / 2 + 1) * 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.driver->table().AddKDV(1, 18, 1);
        auto ds = sale(c.name);
        // The limit is inclusive: a request of exactly kMaxPayload bytes is sent.
        if (c.size <= qsizetype(sdk::kMaxPayload)) {
            ASSERT_TRUE(rig.driver->FisKes(ds.get(), 1, 0));
            EXPECT_EQ(rig.script->calls.size(), 2);
            EXPECT_EQ(requestSize(rig.script->json), c.size);
            // The driver's size function must agree with the encoder to the byte, or the check
            // before the header would refuse documents that fit or let through ones that do not.
            EXPECT_EQ(device::documentRequestSize(rig.script->json), c.size);
            continue;
        }
        try {
            rig.driver->FisKes(ds.get(), 1, 0);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            // Compares just the start of the message, including the exact byte count, so text may
            // follow the closing bracket without failing the test.
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
                QStringLiteral("Fiş kesilemedi: belge yazarkasaya gönderilemeyecek kadar büyük (%1 "
                               "bayt; bir istekte en çok 1048576 bayt gider)")
                    .arg(c.size)))
                << e.what();
        }
        EXPECT_TRUE(rig.script->calls.isEmpty());
        EXPECT_FALSE(ds->ControlsDisabled());
    }
}

TEST(DeviceFisKes, NumbersIgnoreTheLocale)
{
    // A precondition: with a full stop as the default decimal point, the checks below would pass
    // even if the numbers were formatted by the locale.
    ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(",")); // the test runs in Turkish
    Rig rig;
    rig.driver->table().AddKDV(1, 18, 1);
    auto ds = saleLines({ { 1234.5678, 18, 1000.5, "A" } });
    ASSERT_TRUE(rig.driver->FisKes(ds.get(), 1234.5, 0.004));
    // The number of decimals depends on the field: three for quantities, four for prices, two for
    // payments.
    EXPECT_TRUE(rig.script->json.contains("  \"Quantity\": 1000.500,\r\n"));
    EXPECT_TRUE(rig.script->json.contains("  \"Price\": 1234.5678,\r\n"));
    EXPECT_TRUE(rig.script->json.contains("  \"PaidTotal\": 1234.50,\r\n"));
    // 0.004 is above zero, so the card entry is written, as 0.00
    EXPECT_TRUE(rig.script->json.contains("  \"PaidTotal\": 0.00,\r\n"));
}

TEST(DeviceFisKes, GuardsReturnFalseAndTouchNothing)
{
    struct Case {
        const char* label;
        bool connected;
        bool open;
        bool rows;
        // Passes nullptr to FisKes. The dataset is still built, so the checks after the call have
        // something to read.
        bool nullDataset;
    };
    const Case cases[] = {
        { "nullDataset", true, true, true, true },
        { "closedDataset", true, false, true, false },
        { "emptyDataset", true, true, false, false },
        { "notConnected", false, true, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig(c.connected);
        rig.driver->table().AddKDV(1, 18, 1);
        // A marker text that shows any write. Unlike the report and logo calls, which set "Bağlı
        // Değil" when not connected, FisKes leaves the old text in place.
        rig.driver->setErrorString(QStringLiteral("önceki"));
        auto ds = saleLines(c.rows
                ? std::vector<SaleLine> { { 1.0, 18, 1.0, "A" }, { 2.0, 18, 1.0, "B" } }
                : std::vector<SaleLine> {});
        // Puts the cursor on the second row, so a guard that ran after the move to the first
        // record would be noticed below. The position is compared just for the case that has an
        // open dataset with rows.
        if (c.rows)
            ds->SetRecNo(1);
        if (!c.open)
            ds->Close();
        EXPECT_FALSE(rig.driver->FisKes(c.nullDataset ? nullptr : ds.get(), 20, 9));
        EXPECT_TRUE(rig.script->calls.isEmpty());
        EXPECT_EQ(rig.driver->ErrorString(), QStringLiteral("önceki"));
        EXPECT_FALSE(ds->ControlsDisabled());
        if (c.open && c.rows) {
            EXPECT_EQ(ds->RecNo(), 1); // not moved
        }
    }
}

TEST(DeviceFisKes, MissingFieldRaisesBeforeAnythingIsSent)
{
    for (const char* field : { "KDVDAHILFIYATI", "KDV", "MIKTARI", "CINSI" }) {
        SCOPED_TRACE(field);
        Rig rig;
        rig.driver->table().AddKDV(1, 18, 1);
        // The second argument names the field that saleLines leaves out of the dataset.
        auto ds = saleLines({ { 1.0, 18, 1.0, "A" } }, QLatin1StringView(field));
        try {
            rig.driver->FisKes(ds.get(), 1, 0);
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            // The dataset's own error reaches the caller with the name of the missing field;
            // FisKes does not turn it into a false result or an ErrorString.
            EXPECT_EQ(e.message(), QStringLiteral("Alan bulunamadı: %1").arg(field));
        }
        EXPECT_TRUE(rig.script->calls.isEmpty());
        EXPECT_FALSE(ds->ControlsDisabled());
        EXPECT_EQ(ds->RecNo(), 0);
    }
}

TEST(DeviceFisKes, FieldsAreLookedUpOnlyWhenARecordNeedsThem)
{
    // Without KDV: lines priced 0 or less need only the price.
    Rig rig;
    // A price of 0 skips the line before its rate is read, so the missing KDV field raises nothing
    // and the result is just false. Looking up all four fields before the walk would break both
    // halves of this test.
    auto noRate = saleLines({ { 0.0, 18, 1.0, "A" } }, QStringLiteral("KDV"));
    EXPECT_FALSE(rig.driver->FisKes(noRate.get(), 0, 0));
    // Without MIKTARI: a line whose rate is not in the table needs only price and rate.
    auto noQty = saleLines({ { 3.0, 18, 1.0, "A" } }, QStringLiteral("MIKTARI"));
    // Rate 18 is not in the table, so the line counts without being written and its quantity is
    // not needed. The single header below belongs to this call and shows that the one before sent
    // nothing.
    EXPECT_TRUE(rig.driver->FisKes(noQty.get(), 0, 0));
    EXPECT_EQ(rig.script->callsNamed("PrintDocumentHeader").size(), 1);
}

TEST(DeviceFisKes, NonFiniteNumbersRaiseBeforeAnySdkCall)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* label;
        SaleLine row;
        double nakit, visa;
    };
    // Minus infinity is used for the quantity and not for the price, where it would just be a
    // price to skip. "nanCash" matters because NaN + 1 is NaN, which is not greater than zero: a
    // plain test of the sum would drop the payments silently instead of raising.
    const Case cases[] = {
        { "nanQuantity", { 1.0, 18, nan, "A" }, 1, 0 },
        { "infQuantity", { 1.0, 18, -inf, "A" }, 1, 0 },
        { "nanPrice", { nan, 18, 1.0, "A" }, 1, 0 },
        { "infPrice", { inf, 18, 1.0, "A" }, 1, 0 },
        { "nanCash", { 1.0, 18, 1.0, "A" }, nan, 1 },
        { "infCard", { 1.0, 18, 1.0, "A" }, 1, inf },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.driver->table().AddKDV(1, 18, 1);
        // A good line comes first, so the error arises with part of the document already built,
        // and still nothing may have been sent.
        auto ds = saleLines({ { 1.0, 18, 1.0, "OK" }, c.row });
        EXPECT_THROW(rig.driver->FisKes(ds.get(), c.nakit, c.visa), std::invalid_argument);
        EXPECT_TRUE(rig.script->calls.isEmpty());
        EXPECT_FALSE(ds->ControlsDisabled());
    }
}

TEST(DeviceFisKes, SdkFailuresPassToTheCaller)
{
    {
        // A failed header stops the receipt: the document call is not made and the exception
        // passes on. ErrorString keeps its old text, whereas StartDocument turns a failure of the
        // same SDK call into false and an ErrorString.
        Rig rig;
        rig.script->failures.insert("PrintDocumentHeader()", "Kağıt bitti");
        rig.driver->setErrorString("önceki");
        auto ds = saleLines({ { 1.0, 18, 1.0, "A" } });
        EXPECT_THROW(rig.driver->FisKes(ds.get(), 1, 0), std::runtime_error);
        EXPECT_EQ(rig.script->calls, QStringList { "PrintDocumentHeader()" });
        EXPECT_EQ(rig.driver->ErrorString(), QStringLiteral("önceki"));
    }
    {
        // Here the header has already gone out when the document is refused. The two calls show
        // that FisKes does not follow with VoidReceipt, so what happens to the opened document is
        // up to the caller.
        Rig rig;
        rig.script->failures.insert("PrintJSONDocumentDeptOnly(...)", "Belge reddedildi");
        auto ds = saleLines({ { 1.0, 18, 1.0, "A" } });
        EXPECT_THROW(rig.driver->FisKes(ds.get(), 1, 0), std::runtime_error);
        EXPECT_EQ(rig.script->calls.size(), 2);
    }
}

// Logs the cursor calls a receipt makes, each with whether controls were off at the time; can
// refuse to go back once walked, as a forward-only query does.
class WalkRecorder : public TMemDataSet {
public:
    // mutable because RecordCount() is const and the printer below holds a const pointer, yet both
    // add to the log.
    mutable QStringList moves;
    bool refuseRewind = false;

    int RecordCount() const override
    {
        log("RecordCount");
        return TMemDataSet::RecordCount();
    }
    void First() override
    {
        // Logged before the refusal, so a First() that throws still appears in moves. That is why
        // the refused rewind expects the same walk as a normal sale.
        log("First");
        // The first First() of a receipt passes, because no Next() has run yet; the one that goes
        // back after the walk raises.
        if (refuseRewind && m_walked)
            throw EDatabaseError(QStringLiteral("Yalnız ileri giden sorgu başa dönemez"));
        TMemDataSet::First();
    }
    void Next() override
    {
        log("Next");
        m_walked = true;
        TMemDataSet::Next();
    }
    void log(const QString& call) const
    {
        moves.append(call + (ControlsDisabled() ? "(off)" : "(on)"));
    }

private:
    bool m_walked = false;
};

// A recording printer that notes, in the dataset's log, where its cursor stands at each call.
class DatasetWatchingPrinter : public RecordingPrinter {
public:
    // The dataset is not owned and must outlive the printer. The test declares it before the
    // driver, which holds the printer, so it is destroyed after it.
    DatasetWatchingPrinter(std::shared_ptr<PrinterScript> script, const WalkRecorder* ds)
        : RecordingPrinter(std::move(script))
        , m_ds(ds)
    {
    }
    QString PrintDocumentHeader() override
    {
        // Noted before the base class acts, so the entry is there even if the recorded call is set
        // to fail.
        note("PrintDocumentHeader");
        return RecordingPrinter::PrintDocumentHeader();
    }
    QString PrintJSONDocumentDeptOnly(const QString& json) override
    {
        note("PrintJSONDocumentDeptOnly");
        return RecordingPrinter::PrintJSONDocumentDeptOnly(json);
    }

private:
    // The entry reads call@record, and log() adds the state of the controls, as in
    // "PrintDocumentHeader@0(on)".
    void note(const char* call) { m_ds->log(QStringLiteral("%1@%2").arg(call).arg(m_ds->RecNo())); }
    const WalkRecorder* m_ds;
};

// Stands in for the driver of Rig, because this test has to supply its own printer; table() gives
// access to the rate list in the same way.
class WatchedDriver : public THuginFP300 {
public:
    using THuginFP300::THuginFP300;
    TKDVList& table() { return *FKDVList; }
};

TEST(DeviceFisKes, WalksFromFirstToEofWithControlsOffAndGoesBack)
{
    struct Case {
        const char* label;
        bool connected;
        bool refuseRewind;
        QStringList moves;
        bool raises;
        int sdkCalls;
    };
    // The walk for two rows: the count is read with controls still on, then one Next() for each
    // record, the second reaching Eof, and a First() to go back. The row priced 0 is walked over
    // like the other.
    const QStringList walk { "RecordCount(on)", "First(off)", "Next(off)", "Next(off)",
        "First(off)" };
    const Case cases[] = {
        // back on the first record with controls on before the printer is called
        { "sale", true, false,
            walk + QStringList { "PrintDocumentHeader@0(on)", "PrintJSONDocumentDeptOnly@0(on)" },
            false, 2 },
        { "notConnectedMovesNothing", false, false, { "RecordCount(on)" }, false, 0 },
        // the dataset's error passes, nothing is sent, and controls still come back on
        { "rewindRefused", true, true, walk, true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto ds = saleLines<WalkRecorder>({ { 0.0, 18, 1.0, "A" }, { 2.0, 18, 1.0, "B" } });
        auto script = std::make_shared<PrinterScript>();
        WatchedDriver driver(std::make_unique<DatasetWatchingPrinter>(script, ds.get()));
        driver.setConnected(c.connected);
        driver.table().AddKDV(1, 18, 1);
        // Starts on the second record, so the walk has to begin with a real move to the first. The
        // log is cleared afterwards to drop whatever the setup added.
        ds->SetRecNo(1);
        ds->refuseRewind = c.refuseRewind;
        ds->moves.clear();
        bool raised = false;
        try {
            // For the refused rewind the call throws before the comparison is made, so that case
            // is judged by raised and by the log.
            EXPECT_EQ(driver.FisKes(ds.get(), 1, 0), c.connected);
        } catch (const EDatabaseError&) {
            raised = true;
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(ds->moves, c.moves);
        EXPECT_EQ(script->calls.size(), c.sdkCalls);
        EXPECT_FALSE(ds->ControlsDisabled());
    }
}
