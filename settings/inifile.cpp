/*
 * Converts the bytes of an INI file to text and back, splits the text into classified lines and
 * reads integers from values. decodeIni works out the encoding from the bytes and records it in
 * the IniText beside the text, and encodeIni relies on that record to write the same form again,
 * mark and stray last byte included. In windows-1254 an unencodable character is replaced without
 * notice, so canEncode has to be asked before encoding. IniLineReader reports each line as offsets
 * into the text, so one line can be found and replaced while the rest stays as it was.
 */
#include "inifile.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>
#include <cstdint>

namespace settings {

namespace {

    // 0x80..0x9F of windows-1254. The seven bytes the code page leaves undefined map to the C1
    // control of the same number (as Windows and ICU do), so every byte survives a round trip.
    constexpr std::array<char16_t, 32> kHigh1254 {
        0x20AC,
        0x0081,
        0x201A,
        0x0192,
        0x201E,
        0x2026,
        0x2020,
        0x2021,
        0x02C6,
        0x2030,
        0x0160,
        0x2039,
        0x0152,
        0x008D,
        0x008E,
        0x008F,
        0x0090,
        0x2018,
        0x2019,
        0x201C,
        0x201D,
        0x2022,
        0x2013,
        0x2014,
        0x02DC,
        0x2122,
        0x0161,
        0x203A,
        0x0153,
        0x009D,
        0x009E,
        0x0178,
    };

    // Every byte's character: ASCII and Latin-1 as they are, but for the six Turkish letters
    // that windows-1254 puts where Latin-1 has Icelandic ones.
    constexpr std::array<char16_t, 256> k1254 = [] {
        std::array<char16_t, 256> t {};
        for (int b = 0; b < 256; ++b)
            t[b] = static_cast<char16_t>(b);
        for (int b = 0x80; b < 0xA0; ++b)
            t[b] = kHigh1254[b - 0x80];
        t[0xD0] = 0x011E; // Ğ
        t[0xDD] = 0x0130; // İ
        t[0xDE] = 0x015E; // Ş
        t[0xF0] = 0x011F; // ğ
        t[0xFD] = 0x0131; // ı
        t[0xFE] = 0x015F; // ş
        return t;
    }();

    // Takes an unsigned char because a plain char may be signed, and a byte from 0x80 up would
    // then index below the table.
    char16_t from1254(unsigned char b)
    {
        return k1254[b];
    }

    // The upper half sorted by character, for encoding by binary search: a file in this code
    // page is written whole on every change, and a scan of 128 bytes per character showed.
    struct Upper1254 {
        char16_t c;
        unsigned char b;
    };
    // Built from k1254, so both directions agree by construction. The 128 characters are all
    // different, so each leads back to exactly one byte.
    constexpr std::array<Upper1254, 128> kUpper1254 = [] {
        std::array<Upper1254, 128> t {};
        for (int b = 0x80; b < 0x100; ++b)
            t[b - 0x80] = { k1254[b], static_cast<unsigned char>(b) };
        std::sort(t.begin(), t.end(),
            [](Upper1254 x, Upper1254 y) { return x.c < y.c || (x.c == y.c && x.b < y.b); });
        return t;
    }();

    // The byte for c, or -1 when windows-1254 has none.
    int to1254(char16_t c)
    {
        // The sorted table holds only bytes from 0x80 up, so ASCII has to be answered first.
        if (c < 0x80)
            return c;
        const auto* it = std::lower_bound(kUpper1254.begin(), kUpper1254.end(), c,
            [](Upper1254 e, char16_t v) { return e.c < v; });
        // lower_bound stops at the first character not below c, which may be another one: U+00D0
        // is not in the table and lands on U+00D1, so the equality test turns it into -1.
        return it != kUpper1254.end() && it->c == c ? it->b : -1;
    }

    // The size test comes first so that a file shorter than the mark is never read past its end.
    bool startsWith(const QByteArray& bytes, const char* mark, qsizetype n)
    {
        return bytes.size() >= n && std::equal(mark, mark + n, bytes.constData());
    }

    // Needs at least `from` bytes. An odd last byte is left out by the division: 7 bytes from
    // offset 2 give 2 units, and the caller keeps the remaining byte.
    QString fromUtf16(const QByteArray& bytes, qsizetype from, bool bigEndian)
    {
        const qsizetype units = (bytes.size() - from) / 2;
        QString text(units, Qt::Uninitialized);
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + from;
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        for (qsizetype i = 0; i < units; ++i) {
            // Units are put together byte by byte, so neither the machine's byte order nor
            // alignment matters: 1E 01 read as little-endian is 0x011E.
            const unsigned a = p[2 * i], b = p[2 * i + 1];
            out[i] = static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
        }
        return text;
    }

    void appendUtf16(QByteArray& out, QStringView text, bool bigEndian)
    {
        const qsizetype at = out.size();
        out.resize(at + text.size() * 2);
        auto* p = reinterpret_cast<unsigned char*>(out.data()) + at;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text[i].unicode();
            const auto hi = static_cast<unsigned char>(u >> 8), lo = static_cast<unsigned char>(u);
            p[2 * i] = bigEndian ? hi : lo;
            p[2 * i + 1] = bigEndian ? lo : hi;
        }
    }

    bool isBlank(QChar c)
    {
        return c == u' ' || c == u'\t' || c.isSpace();
    }

    // Returns a view into the same characters, not a copy. For an all-blank string the first loop
    // runs to the end and the result is empty.
    QStringView trimmed(QStringView s)
    {
        qsizetype b = 0, e = s.size();
        while (b < e && isBlank(s[b]))
            ++b;
        while (e > b && isBlank(s[e - 1]))
            --e;
        return s.sliced(b, e - b);
    }

    int hexDigit(QChar c)
    {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    }

} // namespace

QString decodeWindows1254(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = from1254(static_cast<unsigned char>(bytes[i]));
    return text;
}

QByteArray encodeWindows1254(QStringView text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = to1254(text[i].unicode());
        out[i] = static_cast<char>(b < 0 ? '?' : b);
    }
    return out;
}

bool canEncode(Encoding encoding, QStringView text)
{
    if (encoding != Encoding::Windows1254)
        return true;
    for (QChar c : text) {
        if (to1254(c.unicode()) < 0)
            return false;
    }
    return true;
}

// The order of the tests matters: windows-1254 gives every byte a character and cannot fail, so it
// comes last, after the UTF-16 marks and a strict UTF-8 decode. A plain ASCII file counts as
// UTF-8.
IniText decodeIni(const QByteArray& bytes)
{
    IniText ini;
    if (startsWith(bytes, "\xFF\xFE", 2) || startsWith(bytes, "\xFE\xFF", 2)) {
        const bool bigEndian = bytes[0] == '\xFE';
        ini.encoding = bigEndian ? Encoding::Utf16BE : Encoding::Utf16LE;
        ini.text = fromUtf16(bytes, 2, bigEndian);
        // Half a unit cannot be text; it is kept aside so that encodeIni can put it back at the
        // end.
        if (bytes.size() % 2)
            ini.trailing = bytes.right(1);
        return ini;
    }
    const bool bom = startsWith(bytes, "\xEF\xBB\xBF", 3);
    // ConvertInitialBom: a second mark after ours is text, not something to drop.
    QStringDecoder utf8(QStringConverter::Utf8,
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // The decoding happens in this conversion to QString, so hasError() means something only
    // afterwards. Being stateless, the decoder also counts a sequence cut off at the end as an
    // error.
    QString text = utf8(QByteArrayView(bytes).sliced(bom ? 3 : 0));
    if (!utf8.hasError()) {
        ini.encoding = bom ? Encoding::Utf8Bom : Encoding::Utf8;
        ini.text = std::move(text);
        return ini;
    }
    ini.encoding = Encoding::Windows1254;
    // Decodes from the first byte, so a UTF-8 mark ahead of invalid UTF-8 becomes three ordinary
    // characters and is written back as the same three bytes.
    ini.text = decodeWindows1254(bytes);
    return ini;
}

QByteArray encodeIni(const IniText& ini)
{
    QByteArray out;
    switch (ini.encoding) {
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        const bool bigEndian = ini.encoding == Encoding::Utf16BE;
        out.reserve(2 + ini.text.size() * 2 + ini.trailing.size());
        out.append(bigEndian ? "\xFE\xFF" : "\xFF\xFE", 2);
        appendUtf16(out, ini.text, bigEndian);
        out.append(ini.trailing);
        return out;
    }
    case Encoding::Utf8Bom:
        out = QByteArray("\xEF\xBB\xBF") + ini.text.toUtf8();
        return out;
    case Encoding::Utf8:
        return ini.text.toUtf8();
    case Encoding::Windows1254:
        return encodeWindows1254(ini.text);
    }
    return out;
}

// Returns false only at the end of the text; blank lines, comments and unrecognised lines return
// true with the default kind. Lines adjoin, each beginning where the last ended. For "a=1\r\n" at
// offset 0, contentEnd is 3 and end is 5.
bool IniLineReader::next(IniLine& line)
{
    if (m_pos >= m_text.size())
        return false;
    line = IniLine {};
    line.begin = m_pos;
    qsizetype lf = m_text.indexOf(u'\n', m_pos);
    if (lf < 0) {
        line.end = line.contentEnd = m_text.size();
    } else {
        line.end = lf + 1;
        // The lf > m_pos test keeps the look back for '\r' inside this line.
        line.contentEnd = (lf > m_pos && m_text[lf - 1] == u'\r') ? lf - 1 : lf;
    }
    m_pos = line.end;

    const QStringView content = trimmed(m_text.sliced(line.begin, line.contentEnd - line.begin));
    if (content.isEmpty() || content.front() == u';' || content.front() == u'#')
        return true;
    if (content.front() == u'[') {
        // Anything after the bracket is ignored, and "[]" is a section with an empty name. Without
        // a closing bracket the line is still tried as a key, so "[a=1" gives the key "[a".
        const qsizetype close = content.indexOf(u']');
        if (close > 0) {
            line.kind = IniLine::Section;
            line.name = trimmed(content.sliced(1, close - 1));
            return true;
        }
    }
    // Splits at the first '=', so "a = b=c" has the name "a" and the value " b=c"; the leading
    // blank and any quotes are left for unquote.
    const qsizetype eq = content.indexOf(u'=');
    if (eq > 0) {
        const QStringView key = trimmed(content.first(eq));
        if (!key.isEmpty()) {
            line.kind = IniLine::Key;
            line.name = key;
            line.value = content.sliced(eq + 1);
        }
    }
    return true;
}

QStringView unquote(QStringView value)
{
    QStringView v = trimmed(value);
    // Removes one matching pair and keeps blanks inside it. The length test stops a lone quote
    // from pairing with itself.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.sliced(1, v.size() - 2);
    return v;
}

int parseIniInteger(QStringView text, int def)
{
    return parseInteger(text).value_or(def);
}

// Accepts decimal with an optional sign, "0x" without one, and "$" with or without one: "-$10" is
// -16, while "-0x10" is refused. Blanks are not skipped, so callers trim first.
std::optional<int> parseInteger(QStringView text)
{
    QStringView t = text;
    bool hex = false;
    if (t.size() > 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
        t = t.sliced(2);
        hex = true;
    }
    bool negative = false;
    if (!hex && !t.isEmpty() && (t[0] == u'+' || t[0] == u'-')) {
        negative = t[0] == u'-';
        t = t.sliced(1);
    }
    if (!hex && !t.isEmpty() && t[0] == u'$') {
        t = t.sliced(1);
        hex = true;
    }
    if (t.isEmpty())
        return std::nullopt;

    std::uint64_t value = 0;
    // A negative decimal may reach one further than a positive one, down to -2147483648.
    const std::uint64_t limit = hex ? 0xFFFFFFFFu : (negative ? 2147483648u : 2147483647u);
    for (QChar c : t) {
        const int d = hex ? hexDigit(c) : (c >= u'0' && c <= u'9' ? c.unicode() - u'0' : -1);
        if (d < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
        // Checked after each digit, so value is at most 32 bits wide before the next
        // multiplication and the 64-bit sum cannot overflow, however long the text.
        if (value > limit)
            return std::nullopt;
    }
    // Hexadecimal is a 32-bit pattern: "$FFFFFFFF" is -1.
    auto result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    // Negated as unsigned because 2147483648 is already the lowest int here, and negating that as
    // signed would overflow.
    if (negative)
        result = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(result));
    return result;
}

} // namespace settings
