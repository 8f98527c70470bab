#pragma once
// The INI text model under TIniReaderWriter: bytes to text and back without changing a byte the
// caller did not ask to change, and the line rules of the Windows profile functions.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

namespace settings {

enum class Encoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Windows1254 };

struct IniText {
    QString text;
    Encoding encoding = Encoding::Utf8;
    QByteArray trailing; // an odd last byte of a UTF-16 file, kept as it was
};

// UTF-16 by its byte-order mark, else UTF-8 (with or without a mark) when the bytes are valid
// UTF-8, else windows-1254 (a Turkish Windows machine's ANSI code page).
IniText decodeIni(const QByteArray& bytes);
// The exact inverse of decodeIni for text it produced; the mark is written again.
QByteArray encodeIni(const IniText& ini);
// False when text holds a character the encoding cannot store.
bool canEncode(Encoding encoding, QStringView text);

QString decodeWindows1254(const QByteArray& bytes);
// Characters without a windows-1254 byte become '?'; check with canEncode first.
QByteArray encodeWindows1254(QStringView text);

struct IniLine {
    enum Kind { Other, Section, Key };
    Kind kind = Other;
    QStringView name; // trimmed section or key name
    QStringView value; // Key: the text after the first '=' as it stands
    qsizetype begin = 0; // first character of the line
    qsizetype contentEnd = 0; // before the line break
    qsizetype end = 0; // after the line break
};

// Splits at LF (a CR before it belongs to the break). Lines whose first non-blank character is
// ';' or '#' are comments (Other). "[name]" with blanks around is a section; otherwise the first
// '=' makes a key line, unless the key name is empty.
class IniLineReader {
public:
    explicit IniLineReader(QStringView text)
        : m_text(text)
    {
    }
    bool next(IniLine& line);

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

// Surrounding blanks and one pair of enclosing quotes removed.
QStringView unquote(QStringView value);

// The platform's whole-number rules, the one parser for settings and typed-in numbers: "0x"/"0X"
// prefix (text longer than two characters) or "$" prefix for hexadecimal up to 32 bits (a
// 32-bit pattern: "$FFFFFFFF" is -1), else a decimal int; an optional sign before "$" or the
// digits. Anything else (empty, partial numbers, blanks anywhere, out of range) gives nothing.
std::optional<int> parseInteger(QStringView text);

// ReadInteger's reading of a value: parseInteger, or def.
int parseIniInteger(QStringView text, int def);

} // namespace settings
