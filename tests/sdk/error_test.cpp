// SdkError's message format, code names and address parsing.
#include "sdk/deviceinfo.h"
#include "sdk/sdkerror.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace sdk;

TEST(SdkError, WhatIsDescriptionCrLfCodeInUtf8)
{
    // The text has letters outside ASCII, so a conversion through Latin-1 or plain ASCII would
    // show up in the byte comparison.
    const SdkError e(ErrPrinterRefused, QStringLiteral("Kağıt bitti: ŞİŞE"));
    // The literal is split before the last E because a hex escape takes in all hex digits after
    // it: \x9eE would be one value too large for a char.
    EXPECT_STREQ(e.what(),
        "Ka\xc4\x9f\xc4\xb1t bitti: \xc5\x9e\xc4\xb0\xc5\x9e"
        "E\r\nCode = -11");
    EXPECT_EQ(e.message(), QStringLiteral("Kağıt bitti: ŞİŞE\r\nCode = -11"));
    EXPECT_EQ(e.description(), QStringLiteral("Kağıt bitti: ŞİŞE"));
    EXPECT_EQ(e.code(), -11);
    // Callers catch the common base class and only read the message.
    const std::exception& base = e;
    EXPECT_STREQ(base.what(), e.what());
}

TEST(SdkError, NulInAPrintersTextIsShownAndTheCodeStillEndsWhat)
{
    // A printer's reason travels into the description as it came; a NUL would end what() there
    // and take the code with it.
    const SdkError e(ErrBusy, QStringLiteral("bir") + QChar(u'\0') + QStringLiteral("iki"));
    // EXPECT_STREQ stops at the first NUL, so a raw one would leave just "bir" to compare.
    EXPECT_STREQ(e.what(), "bir\\u0000iki\r\nCode = -12");
    EXPECT_EQ(e.description(), QStringLiteral("bir\\u0000iki"));
    EXPECT_EQ(e.message(), QStringLiteral("bir\\u0000iki\r\nCode = -12"));
}

TEST(SdkError, EveryCodeHasItsOwnName)
{
    QSet<QString> names;
    // The loop relies on the codes being consecutive, with ErrOutcomeUnknown the lowest and
    // ErrConnectionRefused the highest.
    for (int code = ErrOutcomeUnknown; code <= ErrConnectionRefused; ++code) {
        const QString name = errorCodeName(code);
        EXPECT_TRUE(name.startsWith("Err")) << code;
        names.insert(name);
    }
    // A set drops duplicates, so its size matches the number of codes only when no two share a
    // name; the +1 counts both ends of the range.
    EXPECT_EQ(names.size(), ErrConnectionRefused - ErrOutcomeUnknown + 1);
    EXPECT_EQ(errorCodeName(ErrTimeout), QStringLiteral("ErrTimeout"));
    EXPECT_EQ(errorCodeName(-99), QStringLiteral("Error -99"));
}

struct AddressCase {
    const char* text;
    const char* parsed; // nullptr: no address
};

class SdkIPAddressParse : public ::testing::TestWithParam<AddressCase> { };

TEST_P(SdkIPAddressParse, ParsesAddressesAndRejectsTheRest)
{
    const AddressCase& c = GetParam();
    if (c.parsed) {
        // The comparison is on text after a round trip, so the second column is the form ToString
        // prints.
        EXPECT_EQ(IPAddress::Parse(QString::fromUtf8(c.text)).ToString(), QString(c.parsed));
        return;
    }
    try {
        IPAddress::Parse(QString::fromUtf8(c.text));
        // ADD_FAILURE records the failure without throwing, so the catch below sees only what
        // Parse raised.
        ADD_FAILURE() << "accepted " << c.text;
    } catch (const SdkError& e) {
        EXPECT_EQ(e.code(), ErrInvalidAddress);
        EXPECT_TRUE(e.description().contains(QString::fromUtf8(c.text))) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SdkIPAddressParse,
    ::testing::Values(AddressCase { "192.168.1.20", "192.168.1.20" },
        AddressCase { "10.0.0.1", "10.0.0.1" }, AddressCase { "0.0.0.0", "0.0.0.0" },
        AddressCase { "::1", "::1" }, AddressCase { "fe80::1", "fe80::1" },
        AddressCase { "", nullptr }, AddressCase { "abc", nullptr },
        AddressCase { "256.1.1.1", nullptr }, AddressCase { "1.2.3.4.5", nullptr },
        AddressCase { "192.168.1.x", nullptr }, AddressCase { "localhost", nullptr },
        AddressCase { "1.2.3.4:80", nullptr }));
