// The printer's contract: the error table (held to SdkError, to the wire vectors and to the
// documents), and every answer text's format and parse functions: round trips, the answers that
// must be skipped or raised, and the department quoting rule.
#include "sdk/contract.h"
#include "sdk/protocol.h"
#include "sdk/sdkerror.h"
#include "tests/support/docs.h"
#include "vectors.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <limits>

using namespace sdk;

namespace {

// Gives gtest a std::string, which it prints as readable text when a comparison fails. The bytes
// are UTF-8, so the Turkish texts can be compared directly with the char literals in this file.
std::string s(const QString& t)
{
    return t.toStdString();
}

// Lets EXPECT_STREQ report a state mismatch as two names instead of two numbers. A value outside
// the three enumerators falls out of the switch and comes back as "?".
const char* stateName(AnswerState st)
{
    switch (st) {
    case AnswerState::Valid:
        return "Valid";
    case AnswerState::Refused:
        return "Refused";
    case AnswerState::Malformed:
        return "Malformed";
    }
    return "?";
}

// The lines of one of our documents' section.
QStringList section(const QString& file, const QString& title)
{
    // The macro has to expand to a string literal, because it is joined to "/" at compile time.
    // The caller therefore passes a bare file name such as "protocol.md".
    return testsupport::docSection(QStringLiteral(NIVRA_DOCS_DIR "/") + file, title);
}

// Applies to split fields what the splitter test does to the whole answer, so that the two orders
// of work can be compared.
QStringList withoutSpaces(const QStringList& fields)
{
    QStringList out;
    // Taken by value because remove() edits the string in place and the caller's list is const.
    for (QString f : fields)
        out.append(f.remove(QChar(' ')));
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Error table

TEST(ContractErrors, EveryCodeAndNameAppearsOnce)
{
    // Each code and name is looked up before it is inserted, so a duplicate is reported at its
    // second row and the loop still goes on to check the rest of the table.
    QSet<int> codes;
    QSet<QString> names;
    for (const ErrorInfo& e : errorTable()) {
        EXPECT_FALSE(codes.contains(e.code)) << "code twice: " << e.code;
        EXPECT_FALSE(names.contains(QString::fromLatin1(e.name))) << "name twice: " << e.name;
        codes.insert(e.code);
        names.insert(QString::fromLatin1(e.name));
        EXPECT_TRUE(QByteArrayView(e.name).startsWith("Err")) << e.name;
        EXPECT_FALSE(QString::fromUtf8(e.text).isEmpty()) << e.name;
        // Looks the row up again by its code, so the table and the two lookup functions cannot
        // drift apart.
        EXPECT_EQ(errorName(e.code), QString::fromLatin1(e.name));
        EXPECT_EQ(errorText(e.code), QString::fromUtf8(e.text));
        // The SDK's codes are negative and the printer's positive: an Error frame can carry
        // either, and the SDK keeps a negative code's meaning.
        EXPECT_EQ(isSdkCode(e.code), e.code < 0) << e.name;
        EXPECT_EQ(isPrinterCode(e.code), e.code > 0) << e.name;
    }
}

TEST(ContractErrors, SdkCodesAreSdkErrorsWithTheSameNames)
{
    // Every SdkError code, by SdkError's own names; -16 is added there beside this table.
    for (int code = ErrConnectionRefused; code >= ErrIo; --code) {
        // The loop counts down one at a time, so it relies on the codes between
        // ErrConnectionRefused and ErrIo having no gaps. A gap would fail here, since each number
        // on the way must be an SDK code.
        EXPECT_TRUE(isSdkCode(code)) << code;
        EXPECT_FALSE(isPrinterCode(code)) << code;
        // Two separate lookups are compared: errorName reads the contract's table, errorCodeName
        // is SdkError's own.
        EXPECT_EQ(s(errorName(code)), s(errorCodeName(code)));
    }
    EXPECT_TRUE(isSdkCode(-16));
    EXPECT_EQ(s(errorName(-16)), "ErrOutcomeUnknown");
    EXPECT_EQ(s(errorText(-16)), "fiş yazdırılmış olabilir, yazarkasayı kontrol edin");
}

TEST(ContractErrors, CodesOutsideTheTableBelongToNobody)
{
    // The values sit on the edges: -17 is one below ErrOutcomeUnknown, 22 is one above the printer
    // code 21 used further down, and 100 and 102 enclose 101. The two int limits catch a range
    // check that is open at one end or arithmetic that overflows.
    const int outside[] = { 0, -17, 22, 100, 102, std::numeric_limits<int>::min(),
        std::numeric_limits<int>::max() };
    for (int code : outside) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(isSdkCode(code));
        EXPECT_FALSE(isPrinterCode(code));
        // An unknown code still gets a text that carries its number: 22 gives "Hata 22" here and
        // "Error 22" as its name.
        EXPECT_EQ(errorText(code), QStringLiteral("Hata %1").arg(code));
        EXPECT_EQ(errorName(code), QStringLiteral("Error %1").arg(code));
    }
}

// The texts that travel on the wire in the documented vectors are the table's.
TEST(ContractErrors, WireVectorsCarryTheTablesTexts)
{
    struct Case {
        const char* vector;
        int code;
    } const cases[] = { { "Refuse", printer::ErrTerminalMismatch }, { "Error", ErrBusy } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vector);
        // Stays empty when no vector has the wanted name, in which case decodeFault is given no
        // bytes at all.
        QByteArray payload;
        for (const auto& v : sdk_test::kVectors)
            if (QByteArrayView(v.name) == QByteArrayView(c.vector))
                payload = QByteArray::fromHex(v.payloadHex);
        const auto fault = decodeFault(payload);
        // An assert rather than an expect, because the lines below dereference the result.
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->code, c.code);
        EXPECT_EQ(s(fault->reason), s(errorText(c.code)));
    }
}

// ---------------------------------------------------------------------------------------------
// The documents agree with the table

TEST(ContractDocs, ProtocolErrorCodesAreTheSdkCodes)
{
    const QStringList lines = section(QStringLiteral("protocol.md"), QStringLiteral("Error codes"));
    // Without this stop, a renamed heading would show up as a long list of missing codes instead
    // of one clear message.
    ASSERT_FALSE(lines.isEmpty()) << "no \"Error codes\" section";
    // Matches rows that begin like "| -3 | `ErrName` |". Heading and separator rows hold no number
    // and fall through. The end is not anchored, so further columns may follow, and the minus is
    // optional so that a positive code listed by mistake is caught by the last loop instead of
    // being passed over.
    static const QRegularExpression row(QStringLiteral(R"(^\| (-?\d+) \| `(\w+)` \|)"));
    QMap<int, QString> listed;
    for (const QString& line : lines) {
        const auto m = row.match(line);
        if (m.hasMatch()) {
            EXPECT_FALSE(listed.contains(m.captured(1).toInt())) << s(line);
            listed.insert(m.captured(1).toInt(), m.captured(2));
        }
    }
    QMap<int, QString> table;
    for (const ErrorInfo& e : errorTable())
        if (e.owner == ErrorOwner::Sdk)
            table.insert(e.code, QString::fromLatin1(e.name));
    // An empty table would let the first loop below pass without comparing anything.
    ASSERT_FALSE(table.isEmpty());
    // The comparison runs both ways. This loop finds codes the document lacks or names
    // differently, since value() gives an empty string for a missing key; the next one finds codes
    // the document has beyond the table.
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        EXPECT_EQ(s(listed.value(it.key())), s(it.value())) << "code " << it.key();
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        EXPECT_TRUE(table.contains(it.key())) << "listed but not the SDK's: " << it.key();
}

// Each SDK code's consequence as docs/protocol.md lists it is the table's.
TEST(ContractDocs, ConsequencesAreTheTables)
{
    const QStringList lines
        = section(QStringLiteral("protocol.md"), QStringLiteral("What an error means"));
    ASSERT_FALSE(lines.isEmpty()) << "no \"What an error means\" section";
    // Stricter than the pattern for the error code list: the minus is required and the row must
    // end after its third column. A row of another shape is skipped here and is then missing from
    // the count at the end.
    static const QRegularExpression row(QStringLiteral(R"(^\| (-\d+) \| `(\w+)` \| (\w+) \|$)"));
    int seen = 0;
    for (const QString& line : lines) {
        const auto m = row.match(line);
        if (!m.hasMatch())
            continue;
        ++seen;
        const int code = m.captured(1).toInt();
        EXPECT_EQ(s(m.captured(2)), s(errorName(code))) << code;
        EXPECT_EQ(s(m.captured(3)), s(consequenceName(consequenceOf(code)))) << code;
    }
    // Counts the table's SDK rows, each true comparison adding 1. The loop above checks just the
    // rows that matched, so the count is what reveals a code with no row.
    int sdkCodes = 0;
    for (const ErrorInfo& e : errorTable())
        sdkCodes += e.owner == ErrorOwner::Sdk;
    EXPECT_EQ(seen, sdkCodes);
}

TEST(ContractDocs, VirtualPrinterErrorNumbersAreThePrintersCodes)
{
    const QStringList lines
        = section(QStringLiteral("virtual-printer.md"), QStringLiteral("Error numbers"));
    ASSERT_FALSE(lines.isEmpty()) << "no \"Error numbers\" section";
    // Captures the number and then the text up to the next bar, whose padding is trimmed below: "|
    // 3 | Tanımsız departman |" gives 3 and "Tanımsız departman". The numbers have no sign, as
    // printer codes are positive.
    static const QRegularExpression row(QStringLiteral(R"(^\| (\d+) \| ([^|]+) \|)"));
    QMap<int, QString> listed;
    for (const QString& line : lines) {
        const auto m = row.match(line);
        if (m.hasMatch())
            listed.insert(m.captured(1).toInt(), m.captured(2).trimmed());
    }
    QMap<int, QString> table;
    for (const ErrorInfo& e : errorTable())
        if (e.owner == ErrorOwner::Printer)
            table.insert(e.code, QString::fromUtf8(e.text));
    ASSERT_FALSE(table.isEmpty());
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        EXPECT_EQ(s(listed.value(it.key())), s(it.value())) << "error number " << it.key();
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        EXPECT_TRUE(table.contains(it.key())) << "listed but not the printer's: " << it.key();
}

// Every example in the response table reads as its command's answer and is written back the same.
TEST(ContractDocs, ResponseExamplesParseAndFormatBack)
{
    using Reformat = std::function<std::optional<QString>(const QString&)>;
    // Joins a parser and a formatter into one text-to-text function. An answer that is refused or
    // malformed becomes nullopt, which can never equal the example it is compared with, so the
    // formatter does not run on a value that was not read.
    const auto with = [](auto parse, auto format) -> Reformat {
        return [parse, format](const QString& t) -> std::optional<QString> {
            const auto p = parse(t);
            if (!p.valid())
                return std::nullopt;
            return format(p.value);
        };
    };
    const Reformat number = with(parseNumber, formatNumber);
    const Reformat logo = with(parseLogoLine, formatLogoLine);
    const QMap<QString, Reformat> readers {
        { "GetVATRate", with(parseVatRate, formatVatRate) },
        { "GetLogo", logo },
        { "SetLogo", logo },
        { "GetDepartment",
            [](const QString& t) -> std::optional<QString> {
                // Written out instead of using the helper because formatDepartment itself returns
                // an optional: some names cannot be written. Either failure ends as nullopt.
                const auto p = parseDepartment(t);
                return p.valid() ? formatDepartment(p.value) : std::nullopt;
            } },
        { "SetDepartment", number },
        { "SaveProduct", number },
        { "PrintDocumentHeader", number },
        { "PrintJSONDocumentDeptOnly", with(parseDocumentResult, formatDocumentResult) },
        { "CloseReceipt", number },
        { "VoidReceipt", number },
        { "PrintXReport", number },
        { "PrintZReport", number },
        { "OpenDrawer",
            with(parseAccepted, [](const Accepted& a) { return formatAccepted(a.value, a.key); }) },
        { "GetPrinterStatus", with(parsePrinterStatus, formatPrinterStatus) },
    };
    const QStringList lines
        = section(QStringLiteral("protocol.md"), QStringLiteral("The virtual printer's responses"));
    ASSERT_FALSE(lines.isEmpty()) << "no \"The virtual printer's responses\" section";
    // The command name ends at its closing backtick or at the parenthesis of its arguments. The
    // greedy middle part then runs on to the last cell, which must be a single text in backticks;
    // rows that end otherwise count as having no example.
    static const QRegularExpression row(QStringLiteral(R"(^\| `(\w+)[`(].*\| `([^`]*)` \|\s*$)"));
    int examples = 0;
    for (const QString& line : lines) {
        if (!line.startsWith(QStringLiteral("| `")))
            continue;
        const auto m = row.match(line);
        if (!m.hasMatch())
            continue; // a row without an example
        const QString command = m.captured(1);
        QString example = m.captured(2);
        // Inside a Markdown table a bar has to be written with a backslash, so the cell holds
        // "0\|3\|18" for the answer "0|3|18".
        example.replace(QStringLiteral("\\|"), QStringLiteral("|"));
        SCOPED_TRACE(s(command + QStringLiteral(": ") + example));
        // Must stop the test here: value() would return an empty std::function for an unknown
        // command, and calling that throws.
        ASSERT_TRUE(readers.contains(command)) << "no reader for this command's answer";
        EXPECT_EQ(readers.value(command)(example), std::optional<QString>(example));
        ++examples;
    }
    // If the table's layout changed so that no row matched, the loop would pass without having
    // checked anything.
    EXPECT_GT(examples, 0) << "no example found";
}

// ---------------------------------------------------------------------------------------------
// Round trips: what the printer writes, every reader reads back

TEST(ContractRoundTrip, Money)
{
    // Amounts are whole hundredths, and 100'000'000'00 is grouped to show that: it stands for
    // 100000000.00. The smallest qint64 is included because its negation does not fit the type, so
    // formatting or parsing that first drops the sign would overflow.
    const qint64 amounts[] = { 0, 1, 5, 99, 100, 1250, 2900, -5, -100, -12345, 100'000'000'00,
        std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min() };
    for (qint64 a : amounts) {
        SCOPED_TRACE(a);
        EXPECT_EQ(parseMoney(formatMoney(a)), std::optional<qint64>(a));
    }
    EXPECT_EQ(s(formatMoney(2900)), "29.00");
    // The whole part of -5 hundredths is 0, which has no sign of its own, so the minus has to be
    // written separately.
    EXPECT_EQ(s(formatMoney(-5)), "-0.05");
}

TEST(ContractRoundTrip, KeyedAnswers)
{
    // The indexes stay at one digit because the parser reads by position: the rate starts at the
    // fifth character. A two-digit index would push its second digit and a bar out of place.
    const VatRate rates[] = { { 0, 0 }, { 3, 18 }, { 8, 25 }, { 9, 100 }, { 1, -1 },
        { 2, std::numeric_limits<int>::max() }, { 2, std::numeric_limits<int>::min() } };
    for (const VatRate& v : rates) {
        SCOPED_TRACE(s(formatVatRate(v)));
        const auto p = parseVatRate(formatVatRate(v));
        ASSERT_TRUE(p.valid()) << s(p.why);
        EXPECT_EQ(p.value, v);
    }
    // The text is the last part of the answer and needs no quoting: whatever follows the index and
    // its bar belongs to the line, including bars, quotes, outer spaces and even something that
    // looks like an answer itself.
    const LogoLine logos[] = { { 0, "NİVRA SANAL YAZARKASA" }, { 5, "" }, { 2, "  ŞUBE 2  " },
        { 3, "A|B|C" }, { 4, "\"tırnak\"" }, { 1, "0|1|x" } };
    for (const LogoLine& l : logos) {
        SCOPED_TRACE(s(formatLogoLine(l)));
        const auto p = parseLogoLine(formatLogoLine(l));
        ASSERT_TRUE(p.valid());
        EXPECT_EQ(p.value, l);
    }
    EXPECT_EQ(s(formatVatRate({ 3, 18 })), "0|3|18");
    EXPECT_EQ(s(formatAccepted({})), "0|0|");
}

TEST(ContractRoundTrip, Departments)
{
    // A defined record travels as six fields with its price as money: { true, "GIDA", 1, 1250, 1 }
    // becomes "0|1|GIDA|1|12.50|1". The empty record at the top is an undefined department.
    const DepartmentRecord records[] = {
        {},
        { true, "DEPT 18", 4, 0, 0 },
        { true, "GIDA", 1, 1250, 1 },
        { true, "A|B", 2, 100, 0 }, // a bar: travels quoted
        { true, "|", 9, 0, 0 },
        { true, "", 1, 0, 0 },
        { true, "  İÇECEK  ", 3, 99999999, 1 }, // spaces kept in the name
        { true, "\"SÜT\"", 5, 0, 0 }, // a leading quote: travels quoted
        { true, "  \"x", 5, 0, 0 },
        { true, "A\"B", 6, 0, 0 }, // a quote inside: no quoting needed
        { true, "A|B\"C", 7, 5, 1 }, // a bar before the quote: quoted up to it
        { true, "X", -3, -100, 0 },
    };
    for (const DepartmentRecord& d : records) {
        const auto text = formatDepartment(d);
        // The formatter returns nothing for a name that cannot travel, so this has to hold before
        // the text is dereferenced.
        ASSERT_TRUE(text) << s(d.name);
        SCOPED_TRACE(s(*text));
        const auto p = parseDepartment(*text);
        ASSERT_TRUE(p.valid()) << s(p.why);
        EXPECT_EQ(p.value, d);
        // The driver's reading finds the same VAT number in what the printer wrote.
        const auto vat = readDepartmentVatNumber(*text);
        if (d.defined) {
            EXPECT_EQ(vat.value, std::optional<int>(d.vatNo)) << stateName(vat.state);
        } else {
            // The two readers differ on purpose in what they call an undefined department:
            // parseDepartment accepts "0|0||||" as a valid record with defined false, while the
            // VAT number reader refuses it.
            EXPECT_TRUE(vat.refused());
        }
    }
    // Written exactly as the printer always wrote them.
    EXPECT_EQ(s(*formatDepartment({ true, "DEPT 18", 4, 0, 0 })), "0|1|DEPT 18|4|0.00|0");
    EXPECT_EQ(s(*formatDepartment({ true, "A|B", 2, 100, 0 })), "0|1|\"A|B\"|2|1.00|0");
    // The other fields of an undefined department are dropped in writing, so such a record reads
    // back equal only if they hold their defaults. That is why the list above uses an empty record
    // for this case.
    EXPECT_EQ(s(*formatDepartment({ false, "ignored", 3, 5, 1 })), "0|0||||");
}

TEST(ContractRoundTrip, DepartmentNameThatCannotTravel)
{
    // Quoted, it would end at its quote and the bar behind would split the field; unquoted, the
    // bar splits it anyway. There is no escape, so it is not written at all.
    const char* names[] = { "A\"B|C", "\"|", "|\"|" };
    // What these names share is a bar somewhere behind a quote. In |"| the first bar could be
    // quoted, but the quote ends the quoted part and the last bar splits the field. The name A|B"C
    // in the test above has its bar in front of the quote and so can be written.
    for (const char* name : names)
        EXPECT_FALSE(formatDepartment({ true, name, 1, 0, 0 })) << name;
}

TEST(ContractRoundTrip, Results)
{
    // Zero and a negative number are included because the parser checks the number's form and int
    // range, not whether it makes sense as a receipt number.
    const int numbers[] = { 0, 1, 12, 999999, -1, std::numeric_limits<int>::max() };
    for (int n : numbers) {
        const auto p = parseNumber(formatNumber(n));
        ASSERT_TRUE(p.valid()) << n;
        EXPECT_EQ(p.value, n);
    }
    // The amounts of the third document do not fit in 32 bits, so a reader or writer that passes
    // them through an int fails here.
    const DocumentResult documents[] = { { 12, 2900, 2900, true }, { 1, 1600, 0, false },
        { 7, 100'000'000'000, 100'000'000'050, true }, {} };
    for (const DocumentResult& d : documents) {
        SCOPED_TRACE(s(formatDocumentResult(d)));
        const auto p = parseDocumentResult(formatDocumentResult(d));
        ASSERT_TRUE(p.valid()) << s(p.why);
        EXPECT_EQ(p.value, d);
    }
    const PrinterStatus statuses[]
        = { { 12, false, 0, 4, false }, { 13, true, 13, 4, false }, { 12, false, 0, 4, true }, {} };
    for (const PrinterStatus& st : statuses) {
        SCOPED_TRACE(s(formatPrinterStatus(st)));
        const auto p = parsePrinterStatus(formatPrinterStatus(st));
        ASSERT_TRUE(p.valid()) << s(p.why);
        EXPECT_EQ(p.value, st);
    }
    EXPECT_EQ(s(formatDocumentResult({ 12, 2900, 2900, true })), "0|0|12|29.00|29.00|1");
    // The fifth member is left to its default here, and the answer still carries it as the closing
    // 0: the writer puts out five values after the "0|0|" prefix in either case.
    EXPECT_EQ(s(formatPrinterStatus({ 13, true, 13, 4 })), "0|0|13|1|13|4|0");
    EXPECT_EQ(s(formatPrinterStatus({ 12, false, 0, 4, true })), "0|0|12|0|0|4|1");
}

TEST(ContractRoundTrip, Refusals)
{
    // The text comes last, so bars in it do no harm: "1|101|a|b|c" reads as code 101 with the text
    // "a|b|c". A negative code passes through as well, since an SDK code may be carried this way.
    const Refusal refusals[] = {
        { 3, "Tanımsız departman" },
        { 3, "Tanımsız departman: 9" },
        { 21, "Kağıt bitti" },
        { 10, "Geçersiz fiyat: tutar çok büyük" },
        { 5, "Geçersiz belge: illegal value: at 3" }, // the detail holds ": " itself
        { 1, "" },
        { 7, "sonu iki nokta: " },
        { 101, "a|b|c" },
        { -12, "negatif" },
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(s(formatRefusal(r)));
        const auto p = parseRefusal(formatRefusal(r));
        ASSERT_TRUE(p.valid()) << s(p.why);
        EXPECT_EQ(p.value, r);
        // The same text must also be turned away by the general check, or a caller could take a
        // refusal for a result.
        EXPECT_FALSE(isAccepted(formatRefusal(r)));
    }
    // The printer's own refusal: its text, then ": " and the detail when there is one.
    EXPECT_EQ(s(formatRefusal(printer::ErrUndefinedDepartment, "9")), "1|3|Tanımsız departman: 9");
    EXPECT_EQ(s(formatRefusal(printer::ErrNoDocument)), "1|2|Açık belge yok");
    const auto p = parseRefusal(QStringLiteral("1|3|Tanımsız departman: 9"));
    EXPECT_EQ(s(p.value.reason()), s(errorText(printer::ErrUndefinedDepartment)));
    EXPECT_EQ(s(p.value.detail()), "9");
    // Reason and detail part at the first ": ", so a detail may hold the separator itself: the
    // reason here is "Geçersiz belge" and the detail "a: b".
    EXPECT_EQ(s(parseRefusal(QStringLiteral("1|5|Geçersiz belge: a: b")).value.detail()), "a: b");
}

// ---------------------------------------------------------------------------------------------
// Answers that are skipped (Refused) or raise (Malformed)

struct IntCase {
    const char* answer;
    // Decides which of the next two members is compared. In a Refused row both are fillers and are
    // not looked at.
    AnswerState state;
    int value; // Valid
    const char* offending; // Malformed
};

// Takes a plain function pointer, so a parser of this exact shape can be passed by name, and one
// with another result type through a lambda without captures.
void checkInts(const IntCase* begin, const IntCase* end, Parsed<int> (*parse)(QStringView))
{
    for (const IntCase* c = begin; c != end; ++c) {
        const QString answer = QString::fromUtf8(c->answer);
        SCOPED_TRACE(s(answer));
        const auto p = parse(answer);
        EXPECT_STREQ(stateName(p.state), stateName(c->state));
        if (c->state == AnswerState::Valid) {
            EXPECT_EQ(p.value, c->value);
        }
        if (c->state == AnswerState::Malformed) {
            // The offending text is compared exactly, but the reason is merely required to be
            // present, so its wording can change without touching these tables.
            EXPECT_EQ(s(p.offending), c->offending);
            EXPECT_FALSE(p.why.isEmpty());
        }
    }
}

// The first character sorts the answers: anything but "0" is Refused, including an empty answer
// and one with a leading space. After that, the text from the fifth character on must be a rate
// that fits an int, so "0" alone is accepted by the printer but Malformed as a rate. 2147483648
// and -2147483649 are each one step outside the range.
TEST(ContractMalformed, VatRates)
{
    using enum AnswerState;
    static const IntCase cases[] = {
        { "0|3|18", Valid, 18, "" },
        { "0|3| 18  ", Valid, 18, "" }, // space characters around the number
        { "0|3|+8", Valid, 8, "" },
        { "0|3|-1", Valid, -1, "" },
        { "0|3|007", Valid, 7, "" },
        { "0xyz18", Valid, 18, "" }, // read by position: the value starts at the fifth character
        { "", Refused, 0, "" },
        { "1|6|Geçersiz KDV sırası: 9", Refused, 0, "" },
        { "1|21|Yazıcı hatası", Refused, 0, "" },
        { " 0|3|18", Refused, 0, "" },
        { "0|3|", Malformed, 0, "" },
        { "0", Malformed, 0, "" },
        // White space of any kind around a rate is no part of it (unlike department field 3).
        { "0|3|\t18", Valid, 18, "" },
        { "0|3|18\r\n", Valid, 18, "" },
        { "0|3|1 8", Malformed, 0, "1 8" },
        { "0|3|1.5", Malformed, 0, "1.5" },
        { "0|3|%18", Malformed, 0, "%18" },
        { "0|3|2147483648", Malformed, 0, "2147483648" },
        { "0|3|-2147483649", Malformed, 0, "-2147483649" },
        { "0|3|99999999999999999999", Malformed, 0, "99999999999999999999" },
        { "0|3|١٨", Malformed, 0, "١٨" }, // digits, but not ASCII ones
        { "0|3|-", Malformed, 0, "-" },
        { "0|3|18|", Malformed, 0, "18|" },
    };
    // Reduces a parsed VatRate to its rate so that it fits checkInts; state, reason and offending
    // text pass through unchanged.
    checkInts(std::begin(cases), std::end(cases), [](QStringView a) -> Parsed<int> {
        const auto p = parseVatRate(a);
        return { p.state, p.value.rate, p.why, p.offending };
    });
    EXPECT_EQ(parseVatRate(u"0|3|18").value.index, 3);
    // The third character is "y", no digit, so the index becomes -1 while the rate is still read
    // as 18. A caller that needs the index must check it separately.
    EXPECT_EQ(parseVatRate(u"0xyz18").value.index, -1);
}

// Stricter than the VAT rate reader in one respect: spaces around the number are dropped, but a
// tab makes the answer Malformed. Since one number is expected, a further field ends up in the
// offending text, as in "12|29.00".
TEST(ContractMalformed, Numbers)
{
    using enum AnswerState;
    static const IntCase cases[] = {
        { "0|0|12", Valid, 12, "" },
        { "0|0| 12 ", Valid, 12, "" },
        { "1|2|Açık belge yok", Refused, 0, "" },
        { "", Refused, 0, "" },
        { "0|0|", Malformed, 0, "" },
        { "0|0|12|29.00", Malformed, 0, "12|29.00" },
        { "0|0|\t12", Malformed, 0, "\t12" },
        { "0|0|x", Malformed, 0, "x" },
    };
    checkInts(std::begin(cases), std::end(cases), parseNumber);
}

TEST(ContractMalformed, MoneyTexts)
{
    // The form is an optional minus, at least one digit, a point and exactly two digits, with no
    // plus, spaces or comma. The two long amounts are one hundredth beyond the qint64 limits,
    // which are 92233720368547758.07 and -92233720368547758.08.
    const char* bad[] = { "", "12", "12.5", "12.500", ".50", "-.50", "1,50", "12.5x", "+1.00",
        " 1.00", "1.00 ", "--1.00", "1e3.00", "92233720368547758.08", "-92233720368547758.09",
        "99999999999999999999.00" };
    for (const char* t : bad)
        EXPECT_FALSE(parseMoney(QString::fromUtf8(t))) << t;
    // Two texts that are accepted although formatMoney would write them differently: a negative
    // zero, and leading zeros, where 0012.05 gives 1205.
    EXPECT_EQ(parseMoney(u"-0.00"), std::optional<qint64>(0));
    EXPECT_EQ(parseMoney(u"0012.05"), std::optional<qint64>(1205));
}

TEST(ContractMalformed, DocumentResults)
{
    // A wrong number of fields puts the whole text after "0|0|" in the offending text, while a bad
    // field is named alone. A trailing bar counts as one more, empty field. Spaces around a field
    // are allowed, a tab is not, and the last flag cannot be 2.
    struct Case {
        const char* answer;
        AnswerState state;
        const char* offending;
    } const cases[] = {
        { "0|0|12|29.00|29.00|1", AnswerState::Valid, "" },
        { "0|0| 12 | 29.00 |29.00| 1", AnswerState::Valid, "" },
        { "1|4|Ödeme tutarı yetersiz", AnswerState::Refused, "" },
        { "0|0|12|29.00|29.00", AnswerState::Malformed, "12|29.00|29.00" },
        { "0|0|12|29.00|29.00|1|", AnswerState::Malformed, "12|29.00|29.00|1|" },
        { "0|0|x|29.00|29.00|1", AnswerState::Malformed, "x" },
        { "0|0|12|29|29.00|1", AnswerState::Malformed, "29" },
        { "0|0|12|29.00|29,00|1", AnswerState::Malformed, "29,00" },
        { "0|0|12|29.00|29.00|2", AnswerState::Malformed, "2" },
        { "0|0|12|29.00|29.00|\t1", AnswerState::Malformed, "\t1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const auto p = parseDocumentResult(QString::fromUtf8(c.answer));
        EXPECT_STREQ(stateName(p.state), stateName(c.state));
        if (c.state == AnswerState::Malformed) {
            EXPECT_EQ(s(p.offending), c.offending);
        }
        if (c.state == AnswerState::Valid) {
            // The extra parentheses are needed: the preprocessor would otherwise take the commas
            // inside the braces as separators between macro arguments.
            EXPECT_EQ(p.value, (DocumentResult { 12, 2900, 2900, true }));
        }
    }
}

TEST(ContractMalformed, PrinterStatuses)
{
    // Several Malformed rows expect an empty offending text because the bad field is itself empty.
    // The state comparison is what tells these apart from a valid answer.
    struct Case {
        const char* answer;
        AnswerState state;
        const char* offending;
    } const cases[] = {
        { "0|0|13|1|13|4|1", AnswerState::Valid, "" },
        // The status before the voided flag: a settlement cannot do without it.
        { "0|0|13|1|13|4", AnswerState::Malformed, "13|1|13|4" },
        { "0|0|13|1|13", AnswerState::Malformed, "13|1|13" },
        { "0|0|13|yes|13|4|1", AnswerState::Malformed, "yes" },
        { "0|0|13|1|x|4|1", AnswerState::Malformed, "x" },
        { "0|0|13|1|13||1", AnswerState::Malformed, "" },
        { "0|0|13|1|13|4|2", AnswerState::Malformed, "2" },
        { "0|0|13|1|13|4|", AnswerState::Malformed, "" },
        { "0|0||1|13|4|1", AnswerState::Malformed, "" },
        { "1|17|Bilinmeyen komut", AnswerState::Refused, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const auto p = parsePrinterStatus(QString::fromUtf8(c.answer));
        EXPECT_STREQ(stateName(p.state), stateName(c.state));
        if (c.state == AnswerState::Malformed) {
            EXPECT_EQ(s(p.offending), c.offending);
        }
        if (c.state == AnswerState::Valid) {
            // One fixed record serves for the whole table, so a Valid row added above has to
            // encode these same values.
            EXPECT_EQ(p.value, (PrinterStatus { 13, true, 13, 4, true }));
        }
    }
}

// Unlike the answer parsers, this one reports an empty or accepted answer as Malformed, since
// there is no refusal in it to read. The code must be a bare number, so "1|3 |x" fails on its
// space. "1|3" fails for want of the second bar, whereas an empty text behind that bar is fine, as
// the round trip of { 1, "" } shows.
TEST(ContractMalformed, Refusals)
{
    const char* bad[] = { "", "0|0|12", "0|3|Tanımsız departman", "1", "1|", "1|3", "1||x",
        "1|x|Tanımsız departman", "1|3 |x", "2|3|x", " 1|3|x" };
    for (const char* t : bad) {
        const auto p = parseRefusal(QString::fromUtf8(t));
        EXPECT_TRUE(p.malformed()) << t << " read as " << stateName(p.state);
        EXPECT_FALSE(p.why.isEmpty()) << t;
    }
}

// With a leading "0" there is nothing left to reject: "0" and "0|1" end before the text begins and
// give an empty line, and a tab or outer spaces are kept as part of the line.
TEST(ContractMalformed, LogoLinesAreNeverMalformed)
{
    struct Case {
        const char* answer;
        AnswerState state;
        const char* line;
    } const cases[] = {
        { "0|0|NİVRA SANAL YAZARKASA", AnswerState::Valid, "NİVRA SANAL YAZARKASA" },
        { "0|2|  ŞUBE 2 ", AnswerState::Valid, "  ŞUBE 2 " },
        { "0", AnswerState::Valid, "" },
        { "0|1", AnswerState::Valid, "" },
        { "0|1|\t", AnswerState::Valid, "\t" },
        { "1|8|Geçersiz logo satırı: 6", AnswerState::Refused, "" },
        { "", AnswerState::Refused, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const auto p = parseLogoLine(QString::fromUtf8(c.answer));
        EXPECT_STREQ(stateName(p.state), stateName(c.state));
        // Checked for refused answers too: their line must stay empty, so that the refusal's text
        // cannot be mistaken for a logo line.
        EXPECT_EQ(s(p.value.line), c.line);
    }
}

// ---------------------------------------------------------------------------------------------
// Department records: the one splitter and the quoting rule

TEST(ContractDepartment, SplitterAndTheDriversReading)
{
    using enum AnswerState;
    struct Case {
        const char* answer;
        QStringList fields; // splitDepartmentFields of the answer as it is
        AnswerState state; // readDepartmentVatNumber
        // A Valid row with nullopt is an answer about a defined department that has no number to
        // use: it has fewer than four fields, or field 3 is empty once its spaces are gone. In a
        // Refused row this member is not compared.
        std::optional<int> vatNo;
    } const cases[] = {
        { "0|1|DEPT 18|4|0.00|0", { "0", "1", "DEPT 18", "4", "0.00", "0" }, Valid, 4 },
        // A bar inside quotes stays in the field.
        { "0|1|\"A|B\"|2|1.00|0", { "0", "1", "A|B", "2", "1.00", "0" }, Valid, 2 },
        // No doubled-quote escape: the second quote ends the field, the third is text after it.
        { "0|1|\"A\"\"B\"|4|0.00|0", { "0", "1", "A\"B\"", "4", "0.00", "0" }, Valid, 4 },
        // ... so a bar after a doubled quote splits, and field 3 is no number.
        { "0|1|\"X\"\"|Y\"|4|0.00|0", { "0", "1", "X\"", "Y\"", "4", "0.00", "0" }, Malformed,
            std::nullopt },
        // Spaces before field 3 are removed; a tab is not.
        { "0|1|DEPT|  3 |0.00|0", { "0", "1", "DEPT", "  3 ", "0.00", "0" }, Valid, 3 },
        { "0|1|DEPT|1 2|0.00|0", { "0", "1", "DEPT", "1 2", "0.00", "0" }, Valid, 12 },
        { "0|1|DEPT|\t3|0.00|0", { "0", "1", "DEPT", "\t3", "0.00", "0" }, Malformed,
            std::nullopt },
        { "0|1|DEPT|3\t|0.00|0", { "0", "1", "DEPT", "3\t", "0.00", "0" }, Malformed,
            std::nullopt },
        // Spaces before an opening quote: still quoted (they are removed before the split).
        { "0|1|  \"A|B\"|5|0.00|0", { "0", "1", "A|B", "5", "0.00", "0" }, Valid, 5 },
        // A quote that does not open the field is text.
        { "0|1|A\"B|C\"|6|0.00|0", { "0", "1", "A\"B", "C\"", "6", "0.00", "0" }, Malformed,
            std::nullopt },
        // Text after the closing quote stays in the field.
        { "0|1|\"A|B\"C|7|0.00|0", { "0", "1", "A|BC", "7", "0.00", "0" }, Valid, 7 },
        // A quote that never closes runs to the end: fewer than four fields, nothing to use.
        { "0|1|\"A|8|0.00|0", { "0", "1", "A|8|0.00|0" }, Valid, std::nullopt },
        { "0|1|DEPT|", { "0", "1", "DEPT", "" }, Valid, std::nullopt },
        { "0|1|DEPT", { "0", "1", "DEPT" }, Valid, std::nullopt },
        { "0|1|DEPT| |0.00|0", { "0", "1", "DEPT", " ", "0.00", "0" }, Valid, std::nullopt },
        { "0|1|DEPT|x|0.00|0", { "0", "1", "DEPT", "x", "0.00", "0" }, Malformed, std::nullopt },
        { "0|1|DEPT|\"3\"|0.00|0", { "0", "1", "DEPT", "3", "0.00", "0" }, Valid, 3 },
        // Not a defined department: skipped.
        { "0|0||||", { "0", "0", "", "", "", "" }, Refused, std::nullopt },
        { "1|7|Geçersiz departman numarası: 9", { "1", "7", "Geçersiz departman numarası: 9" },
            Refused, std::nullopt },
        { "0|", { "0", "" }, Refused, std::nullopt },
        { "", { "" }, Refused, std::nullopt },
        // The third character decides, as the driver reads it.
        { "0x1|y|5", { "0x1", "y", "5" }, Valid, std::nullopt },
        { "0x1|y|5|6", { "0x1", "y", "5", "6" }, Valid, 6 },
    };
    for (const Case& c : cases) {
        const QString answer = QString::fromUtf8(c.answer);
        SCOPED_TRACE(s(answer));
        const QStringList fields = splitDepartmentFields(answer);
        // Joined with a broken bar so that a real bar inside a field can be told from a field
        // boundary in the failure message.
        EXPECT_EQ(fields, c.fields) << s(fields.join(QStringLiteral("¦")));
        // Removing the spaces before the split or after it gives the same fields.
        QString compact = answer;
        compact.remove(QChar(' '));
        // This equality holds only because the splitter itself lets spaces stand before an opening
        // quote. If it did not, the field with spaces before "A|B" would split at its bar in one
        // order and stay whole in the other.
        EXPECT_EQ(splitDepartmentFields(compact), withoutSpaces(fields));
        const auto vat = readDepartmentVatNumber(answer);
        EXPECT_STREQ(stateName(vat.state), stateName(c.state));
        if (c.state == Valid) {
            EXPECT_EQ(vat.value, c.vatNo);
        }
        if (c.state == Malformed) {
            EXPECT_FALSE(vat.offending.isEmpty());
        }
    }
    // The offending text keeps the tab that made the number unreadable, so a report can show the
    // cause.
    EXPECT_EQ(s(readDepartmentVatNumber(u"0|1|DEPT|\t3|0.00|0").offending), "\t3");
}

TEST(ContractDepartment, UnterminatedQuoteIsReported)
{
    bool unterminated = false;
    splitDepartmentFields(u"0|1|\"A|B\"|2", &unterminated);
    EXPECT_FALSE(unterminated);
    splitDepartmentFields(u"0|1|\"A|B|2", &unterminated);
    EXPECT_TRUE(unterminated);
    // The flag is still true from the call before, so this also shows that the splitter writes
    // false instead of just setting true on an error. The quote here stands inside the field and
    // opens nothing.
    splitDepartmentFields(u"0|1|A\"B|2", &unterminated);
    EXPECT_FALSE(unterminated);
}

TEST(ContractDepartment, WholeRecordsStrictly)
{
    using enum AnswerState;
    // Six fields are required here, and each is checked, where the driver's reading looks for the
    // VAT number alone. So "0x1|y|5|6|0.00|0" is Malformed although its start passes there. Spaces
    // are dropped from the number fields, even inside them, so " 1 2.50 " gives 1250, but an
    // unquoted name keeps its own. An undefined department must leave its other four fields empty.
    struct Case {
        const char* answer;
        AnswerState state;
        DepartmentRecord record; // Valid
    } const cases[] = {
        { "0|1|DEPT 18|4|0.00|0", Valid, { true, "DEPT 18", 4, 0, 0 } },
        { "0|1|\"A|B\"|2|12.50|1", Valid, { true, "A|B", 2, 1250, 1 } },
        { "0|1|  \"A|B\"|2|12.50|1", Valid, { true, "A|B", 2, 1250, 1 } },
        { "0|1|\"A\"\"B\"|2|12.50|1", Valid, { true, "A\"B\"", 2, 1250, 1 } },
        { "0|1| GIDA |  2 | 1 2.50 | 1 ", Valid, { true, " GIDA ", 2, 1250, 1 } },
        { "0|0||||", Valid, {} },
        { "", Refused, {} },
        { "1|7|Geçersiz departman numarası: 9", Refused, {} },
        { "0|0||||x", Malformed, {} },
        { "0|0|DEPT|4|0.00|0", Malformed, {} },
        { "0|1|DEPT 18|4|0.00", Malformed, {} },
        { "0|1|DEPT 18|4|0.00|0|", Malformed, {} },
        { "0|1|\"X\"\"|Y\"|4|0.00|0", Malformed, {} },
        { "0|1|\"A|B|2|12.50|1", Malformed, {} },
        { "0|1|DEPT|\t3|0.00|0", Malformed, {} },
        { "0|1|DEPT||0.00|0", Malformed, {} },
        { "0|1|DEPT|3|0|0", Malformed, {} },
        { "0|1|DEPT|3|0.00|2", Malformed, {} },
        { "0|1|DEPT|3|0.00|", Malformed, {} },
        { "0|2|DEPT|3|0.00|0", Malformed, {} },
        { "0 |1|DEPT|3|0.00|0", Malformed, {} },
        { "0x1|y|5|6|0.00|0", Malformed, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const auto p = parseDepartment(QString::fromUtf8(c.answer));
        EXPECT_STREQ(stateName(p.state), stateName(c.state)) << s(p.why);
        if (c.state == Valid) {
            EXPECT_EQ(p.value, c.record) << s(p.value.name);
        }
        if (c.state == Malformed) {
            EXPECT_FALSE(p.why.isEmpty());
        }
    }
}
