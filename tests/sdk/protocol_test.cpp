// Payload encoding: documented vectors, round trips and rejection of malformed payloads.
#include "sdk/protocol.h"
#include "vectors.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <clocale>

using namespace sdk;

namespace {

// Views are compared so that the names match by content and not by pointer. An unknown name
// records a failure and returns an empty payload, so the calling test goes on and its own
// comparisons fail too.
QByteArray payloadOf(const char* name)
{
    for (const auto& v : sdk_test::kVectors)
        if (QByteArrayView(v.name) == QByteArrayView(name))
            return QByteArray::fromHex(v.payloadHex);
    ADD_FAILURE() << "no vector " << name;
    return {};
}

// A version 1 record: the session id and the resume flag are left at their defaults, and decoding
// the documented bytes must give the same defaults back.
const Hello kHello { 1, "192.168.1.20", 1, 4444, "HUGIN", "HUGIN COMPACT", "FT40012345",
    "14.12.2026", "D41D8CD9" };

} // namespace

// Each direction is checked against fixed bytes. A round trip alone would miss a mistake made the
// same way in the encoder and the decoder.
TEST(SdkProtocol, DocumentedPayloadsEncodeAndDecode)
{
    EXPECT_EQ(encodeHello(kHello), payloadOf("Hello"));
    EXPECT_EQ(decodeHello(payloadOf("Hello")), kHello);

    const Welcome w { "FT40012345 HUGIN COMPACT" };
    EXPECT_EQ(encodeWelcome(w), payloadOf("Welcome"));
    EXPECT_EQ(decodeWelcome(payloadOf("Welcome")), w);

    // Refuse and Error payloads share one codec; the Error sample further down adds a negative
    // code.
    const Fault refuse { 101, "Terminal numarası yazarkasa seri numarası ile uyuşmuyor" };
    EXPECT_EQ(encodeFault(refuse), payloadOf("Refuse"));
    EXPECT_EQ(decodeFault(payloadOf("Refuse")), refuse);

    const Request vat { Command::GetVATRate, { qint32(1) } };
    EXPECT_EQ(encodeRequest(vat), payloadOf("Request"));
    EXPECT_EQ(decodeRequest(payloadOf("Request")), vat);

    const Request dept { Command::SetDepartment,
        { qint32(1), QString("GIDA"), qint32(1), 12.5, qint32(0) } };
    EXPECT_EQ(encodeRequest(dept), payloadOf("RequestPrice"));
    EXPECT_EQ(decodeRequest(payloadOf("RequestPrice")), dept);

    const Reply reply { 0, "000018" };
    EXPECT_EQ(encodeReply(reply), payloadOf("Reply"));
    EXPECT_EQ(decodeReply(payloadOf("Reply")), reply);

    // A refusal carries the bare reason after the response text; an acceptance does not.
    const Reply refusal { 3, "1|3|Tanımsız departman", "Tanımsız departman" };
    // Status 00000003, then length 00000018 (24 bytes) and the response, then length 00000014 (20
    // bytes) and the reason. "Tanımsız departman" has 18 characters, but each ı takes two bytes in
    // UTF-8.
    const QByteArray refusalHex = "0000000300000018317c337c54616ec4b16d73c4b17a206465706172746d61"
                                  "6e0000001454616ec4b16d73c4b17a206465706172746d616e";
    EXPECT_EQ(encodeReply(refusal).toHex(), refusalHex);
    EXPECT_EQ(decodeReply(QByteArray::fromHex(refusalHex)), refusal);
    // With status 0 the reason is left out of the payload, so the result equals the plain accepted
    // reply.
    EXPECT_EQ(encodeReply({ 0, "000018", "ignored" }), payloadOf("Reply"));

    const Fault error { -12, "Yazarkasa başka bir terminale bağlı" };
    EXPECT_EQ(encodeFault(error), payloadOf("Error"));
    EXPECT_EQ(decodeFault(payloadOf("Error")), error);
}

TEST(SdkProtocol, EveryCommandRoundTrips)
{
    const QString turkish = QStringLiteral("ÇAY ŞEKER İĞNE ÖĞÜ \"q\" | \\");
    // The values sit at the edges: both ends of the qint32 range, a price of 1e-7, both booleans,
    // an empty text, and text with quotes, a bar and a backslash. The minimum is written as a
    // subtraction because 2147483648 does not fit an int.
    const Request cases[] = {
        { Command::GetVATRate, { qint32(0) } },
        { Command::GetDepartment, { qint32(8) } },
        { Command::GetLogo, { qint32(5) } },
        { Command::SetDepartment, { qint32(2), turkish, qint32(3), 0.1, qint32(1) } },
        { Command::SaveProduct,
            { qint32(-1), turkish, qint32(8), 1e-7, qint32(0), QString("8690000000001"),
                qint32(2147483647) } },
        { Command::PrintDocumentHeader, {} },
        { Command::PrintJSONDocumentDeptOnly, { QString("{\r\n}\r\n") } },
        { Command::CloseReceipt, { true } },
        { Command::CloseReceipt, { false } },
        { Command::VoidReceipt, {} },
        { Command::OpenDrawer, {} },
        { Command::PrintXReport, { qint32(-2147483647 - 1) } },
        { Command::PrintZReport, {} },
        { Command::SetLogo, { qint32(0), QString() } },
        { Command::GetPrinterStatus, {} },
    };
    for (const Request& r : cases) {
        const auto back = decodeRequest(encodeRequest(r));
        ASSERT_TRUE(back.has_value()) << commandName(r.command);
        EXPECT_EQ(*back, r) << commandName(r.command);
    }
}

TEST(SdkProtocol, PricesSurviveExactlyWhateverTheLocale)
{
    // A comma-decimal locale must not leak into the wire text.
    const QLocale saved;
    // Qt takes its default from QLocale and the C library from LC_NUMERIC, so both are switched: a
    // conversion that followed either one could write 12,5.
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (double v : { 12.5, 0.1, 1234567.891, 0.0, -3.75, 1e-5, 99999999.99 }) {
        const QByteArray text = priceToWire(v);
        EXPECT_FALSE(text.contains(',')) << text.constData();
        // Exact equality is intended: the text must hold enough digits to give back the very same
        // double.
        EXPECT_EQ(priceFromWire(text), v) << text.constData();
    }
    // Both settings apply to the whole process and would leak into later tests. The checks above
    // are EXPECT and not ASSERT, so a failed one still reaches this restore.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(saved);
    EXPECT_EQ(priceToWire(12.5), QByteArray("12.5"));
}

TEST(SdkProtocol, EncoderRefusesArgumentsThatDoNotMatchTheCommand)
{
    // The rows cover a missing argument, text for an integer, an integer for a boolean, an integer
    // for a price, and NaN. Types must match exactly; qint32(5) is not widened to a price of 5.0.
    const Request bad[] = {
        { Command::GetVATRate, {} },
        { Command::GetVATRate, { QString("1") } },
        { Command::CloseReceipt, { qint32(1) } },
        { Command::SetDepartment, { qint32(1), QString("A"), qint32(1), qint32(5), qint32(0) } },
        { Command::SetDepartment, { qint32(1), QString("A"), qint32(1), std::nan(""), qint32(0) } },
    };
    for (const Request& r : bad)
        EXPECT_THROW(encodeRequest(r), std::invalid_argument) << commandName(r.command);
}

struct Malformed {
    const char* name;
    const char* hex;
};

class SdkProtocolMalformedRequest : public ::testing::TestWithParam<Malformed> { };

TEST_P(SdkProtocolMalformedRequest, IsRejected)
{
    EXPECT_FALSE(decodeRequest(QByteArray::fromHex(GetParam().hex)).has_value());
}

// The bytes are a command, then its arguments: in "0100000001ff" command 01 takes the integer
// 00000001 and ff is left over. Prices travel as text with a length in front, so 616263, 312c35
// and 696e66 are "abc", "1,5" and "inf". "TextLongerThanPayload" announces 255 bytes and supplies
// one.
INSTANTIATE_TEST_SUITE_P(Cases, SdkProtocolMalformedRequest,
    ::testing::Values(Malformed { "Empty", "" }, Malformed { "CommandZero", "00" },
        Malformed { "UnknownCommand", "0f" }, Malformed { "MissingArgument", "01" },
        Malformed { "StatusWithArgument", "0e00000001" },
        Malformed { "TruncatedInteger", "01000000" }, Malformed { "TrailingByte", "0100000001ff" },
        Malformed { "BooleanTwo", "0802" },
        Malformed { "TextLongerThanPayload", "0d00000000000000ff41" },
        Malformed { "NegativeTextLength", "0d00000000ffffffff" },
        Malformed { "PriceNotANumber", "04000000010000000141000000010000000361626300000000" },
        Malformed { "PriceWithComma", "04000000010000000141000000010000000431322c3500000000" },
        Malformed { "PriceInfinite", "040000000100000001410000000100000003696e6600000000" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SdkProtocol, OtherPayloadsRejectTruncationAndTrailingBytes)
{
    using Check = bool (*)(QByteArrayView);
    const std::pair<const char*, Check> cases[] = {
        { "Hello", [](QByteArrayView p) { return decodeHello(p).has_value(); } },
        { "Welcome", [](QByteArrayView p) { return decodeWelcome(p).has_value(); } },
        { "Refuse", [](QByteArrayView p) { return decodeFault(p).has_value(); } },
        { "Reply", [](QByteArrayView p) { return decodeReply(p).has_value(); } },
        { "Error", [](QByteArrayView p) { return decodeFault(p).has_value(); } },
    };
    for (const auto& [name, decodes] : cases) {
        const QByteArray p = payloadOf(name);
        // The whole payload must decode first; otherwise a decoder that rejects everything would
        // pass all the checks below.
        ASSERT_TRUE(decodes(p)) << name;
        // The cut runs from an empty payload to one byte short of the full one, so no field may be
        // silently treated as optional in these samples.
        for (qsizetype cut = 0; cut < p.size(); ++cut)
            EXPECT_FALSE(decodes(QByteArrayView(p).first(cut))) << name << " cut at " << cut;
        EXPECT_FALSE(decodes(p + '\0')) << name;
    }
}
