// The command line: what each form parses to, and the usage errors.
#include "cli/commands.h"
#include "cli/options.h"
#include "sdk/contract.h"
#include "sdk/sdkerror.h"

#include <gtest/gtest.h>

using namespace cli;

namespace {

// Splits at spaces and drops empty parts, so a case can be written as one command line. An
// argument that is empty or holds a space cannot be written this way; the logo test below builds
// its QStringList by hand for that reason.
QStringList split(const char* args)
{
    return QString::fromUtf8(args).split(QChar(' '), Qt::SkipEmptyParts);
}

// `args` goes through split(), and `message` is looked for anywhere in the error. One fragment can
// therefore cover several causes: HOST:PORT serves a missing port, port 0, a missing host and a
// port above 65535.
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

// Repeated options are tried with the same value and with different ones, in the `--card 1` and
// `--card=1` spellings, and on both sides of the command. The parser must count an option by its
// name, whatever its spelling, place or value. The amount 1.005 is refused because amounts are
// kept in hundredths and it has three decimals.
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
        UsageCase { "help nothing", "bilinmeyen komut: nothing" },
        // A second value would silently take the place of the first.
        UsageCase { "receipt a.csv --cash 5 --cash 6", "--cash birden çok kez verildi" },
        UsageCase { "--card=1 receipt a.csv --card 1", "--card birden çok kez verildi" },
        UsageCase { "--tcp h:1 test --tcp=h:2", "--tcp birden çok kez verildi" },
        UsageCase { "--settings a --settings a test", "--settings birden çok kez verildi" },
        UsageCase { "--serial-no A test --serial-no B", "--serial-no birden çok kez verildi" },
        UsageCase { "--serial /dev/ttyS0 --serial /dev/ttyS1 test", "--serial birden çok kez" },
        UsageCase { "--baud 9600 --baud 9600 test", "--baud birden çok kez verildi" },
        UsageCase { "departments --raw --raw", "--raw birden çok kez verildi" }));

// A value shown in a usage error is cut to its first 20 characters: a value of a hundred
// thousand characters must not be echoed whole.
struct LongValueCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores, as GoogleTest requires.
    const char* name;
    QStringList before; // arguments before the long value
    QStringList after;
    const char* message;
};

class CliLongValue : public ::testing::TestWithParam<LongValueCase> { };

TEST_P(CliLongValue, IsShownCut)
{
    const LongValueCase& c = GetParam();
    // Ten digits repeated 10000 times give 100000 characters. Because they are all digits, --cash
    // sees a well-formed number and has to refuse its size, not its form.
    const QString value = QStringLiteral("1234567890").repeated(10000);
    const ParseResult r = parseArguments(c.before + QStringList { value } + c.after);
    // A failure prints at most 200 characters of the error, so a broken cut does not flood the
    // test log with the whole value.
    EXPECT_TRUE(r.error.startsWith(QString::fromUtf8(c.message)))
        << r.error.left(200).toStdString();
    // U+2026 is the ellipsis. It must follow the twentieth digit directly: a cut at 21 would put a
    // 1 in its place.
    EXPECT_TRUE(r.error.contains(value.left(20) + QChar(0x2026)))
        << r.error.left(200).toStdString();
    // The bound on the whole message catches an error that shows the cut value but also repeats
    // the long one elsewhere.
    EXPECT_LT(r.error.size(), 100) << r.error.left(200).toStdString();
}

// In the "command" case both lists are empty, so the long value itself stands where the command is
// expected. In the "argument" case it is the surplus argument of a command that takes none.
INSTANTIATE_TEST_SUITE_P(Cli, CliLongValue,
    ::testing::Values(LongValueCase { "tcp", { "--tcp" }, { "test" }, "--tcp HOST:PORT" },
        LongValueCase { "baud", { "--baud" }, { "test" }, "--baud: geçersiz hız" },
        LongValueCase { "cash", { "receipt", "a.csv", "--cash" }, {}, "--cash: sayı çok büyük" },
        LongValueCase { "command", {}, {}, "bilinmeyen komut" },
        LongValueCase { "argument", { "test" }, {}, "test argüman almaz" }),
    [](const auto& info) { return std::string(info.param.name); });

// What a script learns from the exit code when a driver operation fails: a guarded operation
// leaves the SDK's code of its failure (the driver's LastErrorCode).
TEST(CliExitCode, FollowsTheDriversLastErrorCode)
{
    const struct {
        int code;
        int exit;
    } cases[] = {
        { sdk::ErrConnectionRefused, ExitConnection },
        { sdk::ErrTimeout, ExitConnection },
        { sdk::ErrLinkClosed, ExitConnection },
        { sdk::ErrPrinterRefused, ExitRefused },
        // An answer that makes no sense came after the request went out: it may have run.
        { sdk::ErrProtocol, ExitOutcomeUnknown },
        { sdk::ErrInvalidArgument, ExitRefused },
        // The answer was lost: the receipt may have printed. A script must not print again.
        { sdk::ErrOutcomeUnknown, ExitOutcomeUnknown },
        // No SDK code: the printer's own answer text, or a check of the driver's: a refusal.
        { 0, ExitRefused },
    };
    for (const auto& c : cases)
        EXPECT_EQ(exitCodeForLastError(c.code), c.exit) << c.code;
    EXPECT_EQ(exitCodeForSdkCode(-16), ExitOutcomeUnknown);
    EXPECT_EQ(exitCodeForSdkCode(-11), ExitRefused);
    EXPECT_EQ(exitCodeForSdkCode(-3), ExitConnection);
}

// The exit code is the error table's consequence of the code, for every code the table has: no
// list of codes of the program's own to drift from it.
TEST(CliExitCode, IsTheErrorTablesConsequence)
{
    for (const sdk::ErrorInfo& e : sdk::errorTable()) {
        SCOPED_TRACE(e.name);
        int expected = ExitConnection;
        if (e.consequence == sdk::Consequence::Refused)
            expected = ExitRefused;
        else if (e.consequence == sdk::Consequence::Unknown)
            expected = ExitOutcomeUnknown;
        EXPECT_EQ(exitCodeForSdkCode(e.code), expected);
    }
    // A printer's number the table does not know is still the printer saying no; an SDK code it
    // does not know may have run.
    EXPECT_EQ(exitCodeForSdkCode(250), ExitRefused);
    EXPECT_EQ(exitCodeForSdkCode(-250), ExitOutcomeUnknown);
}

TEST(CliOptions, AShortValueIsShownWhole)
{
    // The limit is inclusive: 20 characters come back unchanged, while 21 become the first 20 and
    // an ellipsis.
    EXPECT_EQ(
        clipped(QStringLiteral("12345678901234567890")), QStringLiteral("12345678901234567890"));
    EXPECT_EQ(clipped(QStringLiteral("123456789012345678901")),
        QStringLiteral("12345678901234567890") + QChar(0x2026));
    // A character outside the BMP is not cut in half.
    const QString emoji = QString::fromUtf16(u"😀");
    // QString counts UTF-16 units. The 19 letters fill units 0 to 18 and the emoji takes 19 and
    // 20, so a cut after 20 units would leave half a surrogate pair. clipped() must step back and
    // keep 19.
    const QString s = QString(19, QChar('x')) + emoji + QStringLiteral("yz");
    EXPECT_EQ(clipped(s), QString(19, QChar('x')) + QChar(0x2026));
}

TEST(CliOptions, GlobalOptionsStandOnEitherSideOfTheCommand)
{
    // Both spellings, `--name value` and `--name=value`, are mixed before and after the command
    // and around its file argument, so neither place nor spelling may matter.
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
    // Amounts are held in hundredths: 20.5 becomes 2050, with the missing second decimal filled
    // in, and 9 becomes 900.
    EXPECT_EQ(o.cash, 2050);
    EXPECT_EQ(o.card, 900);
    // The port is optional and stays unset unless --serial is given, which keeps "not named" apart
    // from a named port.
    EXPECT_FALSE(o.serialPort.has_value());
}

TEST(CliOptions, SerialLinkAndBracketedAddress)
{
    ParseResult r = parseArguments(split("--serial /dev/pts/7 --baud 19200 departments --raw"));
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.options.serialPort, QStringLiteral("/dev/pts/7"));
    EXPECT_EQ(r.options.baudRate, 19200);
    EXPECT_TRUE(r.options.raw);

    // An IPv6 address has colons of its own, so the brackets mark where the host ends. They are
    // dropped from the stored host: `[::1]:4444` gives `::1` and 4444.
    r = parseArguments(split("--tcp [::1]:4444 test"));
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.options.tcpHost, QStringLiteral("::1"));
    EXPECT_EQ(r.options.tcpPort, 4444);
}

TEST(CliOptions, LogoLinesMayBeEmptyOrStartWithADashAfterTheMarker)
{
    // After the `--` marker each argument is taken as text. `--help` becomes a logo line instead
    // of asking for help, the empty string stays as a blank line, and the marker itself is not
    // stored.
    const ParseResult r = parseArguments({ QStringLiteral("logo-write"), QStringLiteral("--"),
        QStringLiteral("-- HOŞ GELDİNİZ --"), QString(), QStringLiteral("--help") });
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_FALSE(r.options.help);
    EXPECT_EQ(r.options.logoLines,
        QStringList({ QStringLiteral("-- HOŞ GELDİNİZ --"), QString(), QStringLiteral("--help") }));
}

TEST(CliOptions, HelpWinsOverMissingArguments)
{
    // Without the help request these would be errors: no command, no file for receipt, no lines
    // for logo-write. Help must be recognised before missing arguments are reported.
    for (const char* args : { "--help", "receipt --help", "help receipt", "-h logo-write" }) {
        const ParseResult r = parseArguments(split(args));
        EXPECT_TRUE(r.error.isEmpty()) << args << ": " << r.error.toStdString();
        EXPECT_TRUE(r.options.help) << args;
    }
    // The command named after `help` is kept in the options, so the program can tell which
    // command's help was asked for.
    EXPECT_EQ(parseArguments(split("help receipt")).options.command, Command::Receipt);
}

} // namespace
