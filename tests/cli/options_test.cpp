// The command line: what each form parses to, and the usage errors.
#include "options.h"

#include <gtest/gtest.h>

using namespace cli;

namespace {

QStringList split(const char* args)
{
    return QString::fromUtf8(args).split(QChar(' '), Qt::SkipEmptyParts);
}

struct UsageCase {
    const char* args;
    const char* message; // part of the error
};

class CliUsageError : public ::testing::TestWithParam<UsageCase> { };

TEST_P(CliUsageError, IsRefused)
{
    const ParseResult r = parseArguments(split(GetParam().args));
    EXPECT_TRUE(r.error.contains(QString::fromUtf8(GetParam().message)))
        << GetParam().args << " -> " << r.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cli, CliUsageError,
    ::testing::Values(UsageCase { "", "komut verilmedi" },
        UsageCase { "print", "bilinmeyen komut: print" },
        UsageCase { "test --fast", "bilinmeyen seçenek: --fast" },
        UsageCase { "test -x", "bilinmeyen seçenek: -x" },
        UsageCase { "test --tcp", "--tcp bir değer ister" },
        UsageCase { "--tcp 127.0.0.1 test", "HOST:PORT" },
        UsageCase { "--tcp 127.0.0.1:0 test", "HOST:PORT" },
        UsageCase { "--tcp :4444 test", "HOST:PORT" },
        UsageCase { "--tcp 127.0.0.1:99999 test", "HOST:PORT" },
        UsageCase { "--tcp h:1 --serial /dev/ttyS0 test", "birlikte" },
        UsageCase { "--baud fast test", "--baud" }, UsageCase { "--baud=0 test", "--baud" },
        UsageCase { "test extra", "test argüman almaz: extra" },
        UsageCase { "receipt", "receipt tek bir DOSYA" },
        UsageCase { "receipt a.csv b.csv", "receipt tek bir DOSYA" },
        UsageCase { "receipt a.csv --cash 12,50", "nokta" },
        UsageCase { "receipt a.csv --card -1", "eksi" },
        UsageCase { "receipt a.csv --cash 1.005", "ondalık" },
        UsageCase { "x-report --cash 5", "yalnız receipt" },
        UsageCase { "test --raw", "yalnız departments" },
        UsageCase { "departments --raw=1", "değer almaz" }, UsageCase { "logo-write", "1 ile 6" },
        UsageCase { "logo-write a b c d e f g", "1 ile 6" },
        UsageCase { "help nothing", "bilinmeyen komut: nothing" }));

TEST(CliOptions, GlobalOptionsStandOnEitherSideOfTheCommand)
{
    const ParseResult r = parseArguments(split("--settings /tmp/s.dat receipt --tcp=10.0.0.5:4445 "
                                               "satis.csv --card 9 --serial-no AB12 --cash=20.5"));
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    const Options& o = r.options;
    EXPECT_EQ(o.command, Command::Receipt);
    EXPECT_EQ(o.settingsFile, QStringLiteral("/tmp/s.dat"));
    EXPECT_EQ(o.tcpHost, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(o.tcpPort, 4445);
    EXPECT_EQ(o.serialNo, QStringLiteral("AB12"));
    EXPECT_EQ(o.inputFile, QStringLiteral("satis.csv"));
    EXPECT_EQ(o.cash, 2050);
    EXPECT_EQ(o.card, 900);
    EXPECT_FALSE(o.serialPort.has_value());
}

TEST(CliOptions, SerialLinkAndBracketedAddress)
{
    ParseResult r = parseArguments(split("--serial /dev/pts/7 --baud 19200 departments --raw"));
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.options.serialPort, QStringLiteral("/dev/pts/7"));
    EXPECT_EQ(r.options.baudRate, 19200);
    EXPECT_TRUE(r.options.raw);

    r = parseArguments(split("--tcp [::1]:4444 test"));
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.options.tcpHost, QStringLiteral("::1"));
    EXPECT_EQ(r.options.tcpPort, 4444);
}

TEST(CliOptions, LogoLinesMayBeEmptyOrStartWithADashAfterTheMarker)
{
    const ParseResult r = parseArguments({ QStringLiteral("logo-write"), QStringLiteral("--"),
        QStringLiteral("-- HOŞ GELDİNİZ --"), QString(), QStringLiteral("--help") });
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_FALSE(r.options.help);
    EXPECT_EQ(r.options.logoLines,
        QStringList({ QStringLiteral("-- HOŞ GELDİNİZ --"), QString(), QStringLiteral("--help") }));
}

TEST(CliOptions, HelpWinsOverMissingArguments)
{
    for (const char* args : { "--help", "receipt --help", "help receipt", "-h logo-write" }) {
        const ParseResult r = parseArguments(split(args));
        EXPECT_TRUE(r.error.isEmpty()) << args << ": " << r.error.toStdString();
        EXPECT_TRUE(r.options.help) << args;
    }
    EXPECT_EQ(parseArguments(split("help receipt")).options.command, Command::Receipt);
}

} // namespace
