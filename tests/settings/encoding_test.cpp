// File encodings: UTF-16 files keep their mark, Turkish 8-bit files stay 8-bit, ours are UTF-8.
#include "settings/inifile.h"
#include "settings/svTools.h"
#include "testutil.h"

#include <QStringDecoder>

namespace {

// Checks that a settings file stays in the encoding it was found in when one of its values is
// changed. The tests with a file put raw bytes on disk, go through TIniReaderWriter and compare
// the file byte for byte, so a lost mark, another line ending or a touched neighbour line makes
// them fail. The codec and detection tests call the settings functions directly on bytes in memory
// and expect the same bytes back after a round trip.
const QString kTurkish = QString::fromUtf8("ŞİĞÜÖÇşığüöç");

// Builds the bytes by hand, so that the expected text does not come from the code under test. A
// character above U+FFFF is already two units in a QString and goes out as two pairs of bytes.
QByteArray utf16(const QString& s, bool bigEndian)
{
    QByteArray out(bigEndian ? "\xFE\xFF" : "\xFF\xFE", 2);
    for (QChar c : s) {
        const char hi = static_cast<char>(c.unicode() >> 8), lo = static_cast<char>(c.unicode());
        out.append(bigEndian ? hi : lo);
        out.append(bigEndian ? lo : hi);
    }
    return out;
}

using SettingsUtf16 = SettingsFileTestP<bool>; // true: big-endian

TEST_P(SettingsUtf16, RoundTripKeepsMarkAndEncoding)
{
    const bool be = GetParam();
    writeBytes(utf16(QString::fromUtf8("[HUGINFP300]\r\nSERINO=") + kTurkish
            + QString::fromUtf8("\r\nIPPORT=4444\r\n"),
        be));
    TIniReaderWriter rw(path());
    EXPECT_EQ(rw.ReadString("huginfp300", "serino", ""), kTurkish);
    EXPECT_EQ(rw.ReadInteger("HUGINFP300", "IPPORT", 0), 4444);

    rw.WriteString("HUGINFP300", "SERINO", QString::fromUtf8("Ağrı 𝄞"));
    rw.WriteString("HUGINFP300", "BAUDRATE", "9600");
    // This section does not exist yet and is added at the end of the file, while BAUDRATE joins
    // the section already there. Both take over the CRLF line ends.
    rw.WriteString("NIVRA", "WEBADRES", "www.nivra.com.tr");
    EXPECT_EQ(readBytes(),
        utf16(QString::fromUtf8("[HUGINFP300]\r\nSERINO=Ağrı 𝄞\r\nIPPORT=4444\r\n"
                                "BAUDRATE=9600\r\n[NIVRA]\r\nWEBADRES=www.nivra.com.tr\r\n"),
            be));
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsUtf16, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

TEST_F(SettingsFileTest, SettingsUtf16OddLastByteIsKept)
{
    // The length is given because a plain literal would end at its nul and add nothing. The extra
    // byte is half a unit, which cannot be decoded but must still be there after the write.
    writeBytes(utf16("[S]\r\nK=1\r\n", false) + QByteArray("\x00", 1));
    TIniReaderWriter rw(path());
    rw.WriteString("S", "K", "2");
    EXPECT_EQ(readBytes(), utf16("[S]\r\nK=2\r\n", false) + QByteArray("\x00", 1));
}

// "ŞİĞÜÖÇşığüöç" as a Turkish Windows machine stores it.
const QByteArray kTurkish1254("\xDE\xDD\xD0\xDC\xD6\xC7\xFE\xFD\xF0\xFC\xF6\xE7");

TEST_F(SettingsFileTest, SettingsWindows1254FileReadsTurkishAndStays8Bit)
{
    // DE followed by DD is not valid UTF-8, so the file is taken as windows-1254. The literals are
    // split because a hex escape would otherwise swallow a following letter such as E.
    writeBytes("[FIRMA]\r\nADI=" + kTurkish1254
        + "\r\n\xDE"
          "EH\xDD"
          "R=\xDD"
          "zmir\r\n");
    TIniReaderWriter rw(path());
    EXPECT_EQ(rw.ReadString("FIRMA", "ADI", ""), kTurkish);
    EXPECT_EQ(rw.ReadString("FIRMA", QString::fromUtf8("ŞEHİR"), ""), QString::fromUtf8("İzmir"));

    // The euro sign is the single byte 80 in this code page. The ŞEHİR line is not written to and
    // must keep its bytes.
    rw.WriteString("FIRMA", "ADI", QString::fromUtf8("Çağlar €"));
    EXPECT_EQ(readBytes(),
        QByteArray("[FIRMA]\r\nADI=\xC7"
                   "a\xF0"
                   "lar \x80\r\n\xDE"
                   "EH\xDD"
                   "R=\xDD"
                   "zmir\r\n"));
}

TEST_F(SettingsFileTest, SettingsWindows1254RefusesLettersItCannotHold)
{
    const QByteArray before("[FIRMA]\r\nADI=" + kTurkish1254 + "\r\n");
    writeBytes(before);
    TIniReaderWriter rw(path());
    try {
        // Cyrillic has no place in the code page, so the write has to fail before the file is
        // touched rather than store question marks.
        rw.WriteString("FIRMA", "ADI", QString::fromUtf8("Жанна"));
        FAIL() << "no error raised";
    } catch (const ESettingsValueError& e) {
        EXPECT_STREQ(e.what(),
            "Ayar dosyası windows-1254 kodlamasında; bu değer o kodlamada "
            "yazılamaz: [FIRMA] ADI");
    }
    EXPECT_EQ(readBytes(), before);
}

TEST_F(SettingsFileTest, SettingsUtf8MarkIsKept)
{
    writeBytes("\xEF\xBB\xBF[S]\nK=\xC3\x87\n");
    TIniReaderWriter rw(path());
    EXPECT_EQ(rw.ReadString("S", "K", ""), QString::fromUtf8("Ç"));
    rw.WriteString("S", "L", QString::fromUtf8("ı"));
    EXPECT_EQ(readBytes(), QByteArray("\xEF\xBB\xBF[S]\nK=\xC3\x87\nL=\xC4\xB1\n"));
}

TEST(SettingsCodec, Windows1254EveryByteSurvivesRoundTrip)
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    const QString text = settings::decodeWindows1254(all);
    EXPECT_TRUE(settings::canEncode(settings::Encoding::Windows1254, text));
    EXPECT_EQ(settings::encodeWindows1254(text), all);
}

TEST(SettingsCodec, Windows1254HasNoByteForLettersOutsideIt)
{
    // The Latin-1 letters whose places the Turkish ones took, and characters beyond the code page.
    for (const char16_t c : { u'\u00D0', u'\u00DD', u'\u00DE', u'\u00F0', u'\u00FD', u'\u00FE',
             u'\u0100', u'\u20AD', u'\u2123', u'\uFFFF' }) {
        const QString text { QChar(c) };
        EXPECT_FALSE(settings::canEncode(settings::Encoding::Windows1254, text)) << int(c);
        // The encoder puts a question mark and reports nothing, so canEncode is the call that
        // tells whether text would be lost. Ð, U+00D0, has no byte because D0 stands for Ğ here.
        EXPECT_EQ(settings::encodeWindows1254(text), QByteArray("?")) << int(c);
    }
}

TEST(SettingsCodec, Windows1254AgreesWithQtWhereQtHasIt)
{
    QStringDecoder icu("windows-1254");
    if (!icu.isValid())
        GTEST_SKIP() << "this Qt has no windows-1254 converter";
    for (int i = 0; i < 256; ++i) {
        const QByteArray byte(1, static_cast<char>(i));
        const QString theirs = icu(byte);
        if (icu.hasError() || theirs == QChar(QChar::ReplacementCharacter)) {
            icu.resetState();
            continue; // a byte the code page leaves undefined
        }
        EXPECT_EQ(settings::decodeWindows1254(byte), theirs) << "byte " << i;
    }
}

struct DetectCase {
    const char* name;
    QByteArray bytes;
    settings::Encoding encoding;
};

void PrintTo(const DetectCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsDetect : public ::testing::TestWithParam<DetectCase> { };

TEST_P(SettingsDetect, PicksEncodingAndRoundTripsExactly)
{
    const settings::IniText ini = settings::decodeIni(GetParam().bytes);
    EXPECT_EQ(ini.encoding, GetParam().encoding);
    EXPECT_EQ(settings::encodeIni(ini), GetParam().bytes);
}

// Plain ASCII and an empty file count as UTF-8, and bytes that are not valid UTF-8 fall back to
// windows-1254: C5 alone lacks its second byte, and ED A0 80 would be the surrogate D800. After a
// first mark a second one is text. Cases with nul bytes give their length, since the literal would
// otherwise be cut at the first nul.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsDetect,
    ::testing::Values(DetectCase { "empty", QByteArray(), settings::Encoding::Utf8 },
        DetectCase { "ascii", "[S]\nK=v\n", settings::Encoding::Utf8 },
        DetectCase { "utf8", "K=\xC5\x9E", settings::Encoding::Utf8 },
        DetectCase { "utf8_mark", "\xEF\xBB\xBFK=1", settings::Encoding::Utf8Bom },
        DetectCase { "utf8_two_marks", "\xEF\xBB\xBF\xEF\xBB\xBFK", settings::Encoding::Utf8Bom },
        DetectCase { "cp1254", "K=\xDE", settings::Encoding::Windows1254 },
        DetectCase { "truncated_utf8", "K=\xC5", settings::Encoding::Windows1254 },
        DetectCase { "encoded_surrogate", "K=\xED\xA0\x80", settings::Encoding::Windows1254 },
        DetectCase { "utf16le", QByteArray("\xFF\xFEK\0=\0", 6), settings::Encoding::Utf16LE },
        DetectCase { "utf16be", QByteArray("\xFE\xFF\0K\0=", 6), settings::Encoding::Utf16BE },
        DetectCase { "utf16_lone_surrogate", QByteArray("\xFF\xFE\x00\xD8", 4),
            settings::Encoding::Utf16LE },
        DetectCase { "utf16_mark_only", QByteArray("\xFF\xFE", 2), settings::Encoding::Utf16LE },
        DetectCase { "nul_bytes", QByteArray("K=\0\0\n", 5), settings::Encoding::Utf8 }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
