// Reading: names, trimming, quotes, integers, booleans, key lists, missing files.
#include "settings/svTools.h"
#include "testutil.h"

#include <QDir>
#include <sys/stat.h>

namespace {

// Feeds small hand-made settings files to TIniReaderWriter and checks what its read calls return.
// Each table row gives a file or a value with the one answer expected; the string rows fix how
// names are matched and values trimmed, and the integer and boolean rows build on that, with the
// caller's default for text that does not parse. The other tests cover the length limit, key
// lists, and paths where there is no file or something else in its place. Reads must follow the
// disk as it is at each call and create nothing.
struct ReadCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    const char* def;
    QString expected;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

using SettingsReadString = SettingsFileTestP<ReadCase>;

TEST_P(SettingsReadString, ReturnsValueOrDefault)
{
    const ReadCase& c = GetParam();
    writeBytes(QByteArray(c.file));
    TIniReaderWriter rw(path());
    EXPECT_EQ(rw.ReadString(
                  QString::fromUtf8(c.section), QString::fromUtf8(c.key), QString::fromUtf8(c.def)),
        c.expected);
}

// Blanks are trimmed first, then one pair of equal quotes is removed, and what was inside is not
// trimmed again: "  x  " in quotes keeps its blanks. The first of two sections with one name hides
// the second completely, so K in the later [S] gives the default. After a byte order mark a second
// mark is text, so that line is no section header and K=v belongs to no section. An empty value
// counts as found and does not give the default.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsReadString,
    ::testing::Values(
        ReadCase { "plain", "[HUGINFP300]\nSERINO=AB123\n", "HUGINFP300", "SERINO", "d", "AB123" },
        ReadCase { "section_and_key_any_case", "[HuginFp300]\nSeriNo=AB123\n", "HUGINFP300",
            "SERINO", "d", "AB123" },
        ReadCase { "hand_typed_lower_case_key", "[HUGINFP300]\nipaddress=10.0.0.5\n", "HUGINFP300",
            "IPADDRESS", "d", "10.0.0.5" },
        ReadCase { "upper_case_read_of_lower_section", "[database]\nuser=sa\n", "DATABASE", "USER",
            "d", "sa" },
        ReadCase { "blanks_around_name_and_value", "  [ SERVER ]  \n  PORT   =   1433   \n",
            "SERVER", "PORT", "d", "1433" },
        ReadCase { "tabs_trimmed", "[S]\n\tK\t=\tv\t\n", "S", "K", "d", "v" },
        ReadCase { "double_quotes_removed", "[S]\nK=\"a b\"\n", "S", "K", "d", "a b" },
        ReadCase { "single_quotes_removed", "[S]\nK='a b'\n", "S", "K", "d", "a b" },
        ReadCase { "quotes_after_trimming", "[S]\nK=  \"  x  \"  \n", "S", "K", "d", "  x  " },
        ReadCase { "only_one_pair_removed", "[S]\nK=\"\"x\"\"\n", "S", "K", "d", "\"x\"" },
        ReadCase { "mismatched_quotes_kept", "[S]\nK=\"x'\n", "S", "K", "d", "\"x'" },
        ReadCase { "lone_quote_kept", "[S]\nK=\"\n", "S", "K", "d", "\"" },
        ReadCase { "empty_quotes_give_empty", "[S]\nK=\"\"\n", "S", "K", "d", "" },
        ReadCase { "empty_value_is_not_default", "[S]\nK=\n", "S", "K", "d", "" },
        ReadCase { "first_equals_splits", "[S]\nK=a=b\n", "S", "K", "d", "a=b" },
        ReadCase { "first_duplicate_key_wins", "[S]\nK=first\nk=second\n", "S", "K", "d", "first" },
        ReadCase {
            "first_duplicate_section_wins", "[S]\nA=1\n[T]\n[S]\nK=late\n", "S", "K", "d", "d" },
        ReadCase { "crlf_lines", "[S]\r\nK=v\r\nL=w\r\n", "S", "K", "d", "v" },
        ReadCase { "no_final_line_break", "[S]\nK=v", "S", "K", "d", "v" },
        ReadCase { "missing_key", "[S]\nK=v\n", "S", "X", "d", "d" },
        ReadCase { "missing_section", "[S]\nK=v\n", "T", "K", "d", "d" },
        ReadCase { "key_of_other_section", "[S]\nA=1\n[T]\nK=v\n", "S", "K", "d", "d" },
        ReadCase {
            "lines_before_any_section_belong_to_none", "K=v\n[S]\nA=1\n", "S", "K", "d", "d" },
        ReadCase { "comment_is_no_key", "[S]\n;K=v\n# K=w\n", "S", "K", "d", "d" },
        ReadCase {
            "junk_lines_ignored", "[S]\nnonsense\n=orphan\n[broken\nK=v\n", "S", "K", "d", "v" },
        ReadCase { "key_and_section_share_a_name", "[SERVER]\nPORT=1\n[DATABASE]\nSERVER=db1\n",
            "DATABASE", "SERVER", "d", "db1" },
        ReadCase { "default_loses_trailing_blanks", "[S]\n", "S", "K", " COM4  ", " COM4" },
        ReadCase { "turkish_value_utf8", "[S]\nK=Şişli Ünye\n", "S", "K", "d", "Şişli Ünye" },
        ReadCase {
            "turkish_section_and_key_utf8", "[AYAR]\nŞUBE=İzmir\n", "ayar", "şube", "d", "İzmir" },
        // Lines with other than ASCII follow the Unicode rules of blanks and letter case, and
        // plain lines meet names given with other than ASCII the same way.
        ReadCase { "no_break_spaces_trimmed", "[S]\n\u00a0K\u00a0=\u00a0\"x\"\u00a0\n", "S", "K",
            "d", "x" },
        ReadCase {
            "no_break_spaces_around_section", "\u00a0[ S ]\u00a0\nK=v\n", "S", "K", "d", "v" },
        ReadCase { "kelvin_sign_asked_ascii_key_in_file", "[S]\nK=v\n", "S", "\u212a", "d", "v" },
        ReadCase { "ascii_asked_kelvin_sign_in_file", "[S]\n\u212a=v\n", "S", "k", "d", "v" },
        ReadCase {
            "turkish_section_ends_at_next", "[ŞUBE]\nA=ş\n[T]\nK=v\n", "şube", "K", "d", "d" },
        ReadCase {
            "ascii_section_ends_at_turkish_one", "[S]\nA=1\n[ŞUBE]\nK=v\n", "S", "K", "d", "d" },
        ReadCase { "bom_then_a_second_mark_is_text", "\xef\xbb\xbf\xef\xbb\xbf[S]\nK=v\n", "S", "K",
            "d", "d" },
        ReadCase { "bom_then_section", "\xef\xbb\xbf[S]\nK=v\n", "S", "K", "d", "v" },
        ReadCase { "cr_inside_a_line_is_kept", "[S]\nK=a\rb\n", "S", "K", "d", "a\rb" },
        ReadCase { "not_utf8_read_as_windows_1254", "[S]\nK=\xde\xfd\n", "S", "K", "d", "Şı" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, SettingsReadStringReturnsAtMost2047Characters)
{
    const QString longValue(5000, u'x');
    // One value is far over the limit and one sits exactly on it, so a cut one character too early
    // would show as well. The default in the last read is cut the same way.
    writeBytes("[S]\nK=" + longValue.toUtf8() + "\n[T]\nK=" + QByteArray(2047, 'y') + "\n");
    TIniReaderWriter rw(path());
    EXPECT_EQ(rw.ReadString("S", "K", ""), QString(2047, u'x'));
    EXPECT_EQ(rw.ReadString("T", "K", ""), QString(2047, u'y'));
    EXPECT_EQ(rw.ReadString("S", "MISSING", longValue), QString(2047, u'x'));
}

struct IntCase {
    const char* text;
    int expected;
};

void PrintTo(const IntCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

using SettingsReadInteger = SettingsFileTestP<IntCase>;

// No case in the table parses to 77, so this result can come from the default alone.
constexpr int kDef = 77;

TEST_P(SettingsReadInteger, ParsesOrGivesDefault)
{
    writeBytes(QByteArray("[HUGINFP300]\nCONNECTIONTYPE=") + GetParam().text + "\n");
    TIniReaderWriter rw(path());
    EXPECT_EQ(rw.ReadInteger("HUGINFP300", "CONNECTIONTYPE", kDef), GetParam().expected);
}

// Decimal values must fit an int, so 2147483648 gives the default. Hex after $ or 0x may fill all
// 32 bits and is taken as a signed pattern: $FFFFFFFF is -1, while $100000000 needs a 33rd bit and
// is refused. Leading zeros do not count against the size. A minus may stand before $ but not
// before 0x, so -$10 is -16 and -0x10 gives the default. The lowest int is written as a
// subtraction because 2147483648 does not fit an int literal.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsReadInteger,
    ::testing::Values(IntCase { "0x1", 1 }, IntCase { "$1", 1 }, IntCase { "abc", kDef },
        IntCase { "0", 0 }, IntCase { "-1", -1 }, IntCase { "+5", 5 }, IntCase { "007", 7 },
        IntCase { "0X1f", 31 }, IntCase { "0xFf", 255 }, IntCase { "$aB", 171 },
        IntCase { "-$10", -16 }, IntCase { "$-1", kDef }, IntCase { "0x-1", kDef },
        IntCase { "-0x10", kDef }, IntCase { "0x", kDef }, IntCase { "$", kDef },
        IntCase { "-", kDef }, IntCase { "", kDef }, IntCase { "12abc", kDef },
        IntCase { "1 2", kDef }, IntCase { "1e3", kDef }, IntCase { "1.0", kDef },
        IntCase { " 7 ", 7 }, IntCase { "'12'", 12 }, IntCase { "\"-3\"", -3 },
        IntCase { "2147483647", 2147483647 }, IntCase { "2147483648", kDef },
        IntCase { "-2147483648", -2147483647 - 1 }, IntCase { "-2147483649", kDef },
        IntCase { "99999999999999999999", kDef }, IntCase { "$7FFFFFFF", 2147483647 },
        IntCase { "$FFFFFFFF", -1 }, IntCase { "0x80000000", -2147483647 - 1 },
        IntCase { "$100000000", kDef }, IntCase { "$000000001", 1 },
        IntCase { "\xd9\xa1\xd9\xa2", kDef } /* Arabic-Indic digits */));

TEST_F(SettingsFileTest, SettingsReadIntegerMissingKeyOrFileGivesDefault)
{
    TIniReaderWriter rw(path());
    EXPECT_EQ(rw.ReadInteger("SERVER", "PORT", -1), -1);
    writeBytes("[SERVER]\nFIRMADATABASE=X\n");
    EXPECT_EQ(rw.ReadInteger("SERVER", "PORT", -1), -1);
}

struct BoolCase {
    const char* text; // nullptr: key absent
    bool def;
    bool expected;
};

void PrintTo(const BoolCase& c, std::ostream* os)
{
    *os << (c.text ? c.text : "<absent>") << " def " << c.def;
}

using SettingsReadBool = SettingsFileTestP<BoolCase>;

TEST_P(SettingsReadBool, TrueWhenIntegerNotZero)
{
    const BoolCase& c = GetParam();
    // A null text leaves the key out, while an empty one gives a key whose value is no number.
    // Both must end in the default.
    writeBytes(c.text ? QByteArray("[S]\nB=") + c.text + "\n" : QByteArray("[S]\n"));
    TIniReaderWriter rw(path());
    EXPECT_EQ(rw.ReadBool("S", "B", c.def), c.expected);
}

// Words are not understood: "true" with a default of false stays false, and "yes" is true through
// its default. Hex works as for integers, so $10 is 16 and therefore true.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsReadBool,
    ::testing::Values(BoolCase { "1", false, true }, BoolCase { "0", true, false },
        BoolCase { "2", false, true }, BoolCase { "-1", false, true },
        BoolCase { "0x0", true, false }, BoolCase { "$10", false, true },
        BoolCase { "true", false, false }, BoolCase { "yes", true, true },
        BoolCase { "", true, true }, BoolCase { nullptr, true, true },
        BoolCase { nullptr, false, false }));

TEST_F(SettingsFileTest, SettingsReadSectionsListsKeysInFileOrder)
{
    // The first line ends in LF and the rest in CRLF, and top=1 stands before any section; neither
    // may disturb the list.
    writeBytes("top=1\n"
               "[HUGINFP300]\r\n"
               "SERINO=1\r\n"
               "; comment=1\r\n"
               "\r\n"
               "ipaddress = 2\r\n"
               "junk line\r\n"
               "SERINO=dup\r\n"
               "[SERVER]\r\n"
               "PORT=3\r\n");
    TIniReaderWriter rw(path());
    // The old entry shows that the list is replaced and not added to.
    QStringList keys { "stale" };
    rw.ReadSections("huginfp300", keys);
    // Names come back as typed in the file. SERINO is listed twice, although reading its value
    // takes the first one.
    EXPECT_EQ(keys, (QStringList { "SERINO", "ipaddress", "SERINO" }));
    rw.ReadSections("SERVER", keys);
    EXPECT_EQ(keys, QStringList { "PORT" });
    // A missing section has to empty the list too, or PORT from the call above would remain.
    rw.ReadSections("DATABASE", keys);
    EXPECT_TRUE(keys.isEmpty());
}

TEST_F(SettingsFileTest, SettingsNoFileReadsGiveDefaultsAndCreateNothing)
{
    TIniReaderWriter rw(path());
    EXPECT_EQ(rw.ReadString("HUGINFP300", "SERIALPORT", "COM4"), "COM4");
    EXPECT_EQ(rw.ReadInteger("HUGINFP300", "CONNECTIONTYPE", 0), 0);
    EXPECT_EQ(rw.ReadInteger("SERVER", "PORT", -1), -1);
    EXPECT_TRUE(rw.ReadBool("S", "B", true));
    QStringList keys { "stale" };
    rw.ReadSections("HUGINFP300", keys);
    EXPECT_TRUE(keys.isEmpty());
    EXPECT_FALSE(fileExists());

    // The first write creates the file, with LF line ends and no byte order mark.
    rw.WriteString("HUGINFP300", "SERINO", "FT12");
    EXPECT_EQ(readBytes(), QByteArray("[HUGINFP300]\nSERINO=FT12\n"));
}

TEST_F(SettingsFileTest, SettingsReadsSeeTheFileAsItIsNow)
{
    writeBytes("[S]\nK=old\n");
    TIniReaderWriter reader(path());
    // A second object on the same path changes the file without the reader's knowledge, so text
    // the reader kept in memory would show up as an old value.
    TIniReaderWriter writer(path());
    EXPECT_EQ(reader.ReadString("S", "K", ""), "old");
    writeBytes("[S]\nK=edited by hand\n");
    EXPECT_EQ(reader.ReadString("S", "K", ""), "edited by hand");
    writer.WriteInteger("S", "K", 5);
    EXPECT_EQ(reader.ReadInteger("S", "K", 0), 5);
    QFile::remove(path());
    EXPECT_EQ(reader.ReadString("S", "K", "gone"), "gone");
}

// Things in the file's place that are no file: reads fall back at once, they never raise or
// block.
struct NotAFileCase {
    const char* name;
    // Puts the object at the path and returns false when that fails.
    bool (*make)(const QString& path);
};

void PrintTo(const NotAFileCase& c, std::ostream* os)
{
    *os << c.name;
}

using SettingsNotAFile = SettingsFileTestP<NotAFileCase>;

TEST_P(SettingsNotAFile, ReadsGiveDefault)
{
    // A failed setup must stop the test, since a path with nothing there gives the same defaults
    // and the checks below would pass without testing anything.
    ASSERT_TRUE(GetParam().make(path()));
    TIniReaderWriter rw(path());
    EXPECT_EQ(rw.ReadString("S", "K", "d"), "d");
    EXPECT_EQ(rw.ReadInteger("S", "K", 3), 3);
    QStringList keys { "stale" };
    rw.ReadSections("S", keys);
    EXPECT_TRUE(keys.isEmpty());
}

// Opening a pipe for reading normally waits until someone opens it for writing, and /dev/zero has
// no end, so code that simply opens and reads everything would hang here. The device is reached
// through a link, so the reader has to judge the target and not the link.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsNotAFile,
    ::testing::Values(
        NotAFileCase { "directory", [](const QString& p) { return QDir().mkpath(p); } },
        NotAFileCase { "pipe",
            [](const QString& p) {
                return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0;
            } },
        NotAFileCase {
            "endless_device", [](const QString& p) { return QFile::link("/dev/zero", p); } }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
