#pragma once
// Checks and escapes for outside text (names, lines, printer texts) shared by every layer.
#include <QString>
#include <QStringView>

namespace sdk {

// Whether the text holds a control character (C0, DEL or C1): such a character in a name or a
// line would reach the printer's paper or a message as something else than it looks.
inline bool hasControlCharacter(QStringView text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// Text fit for an error message: control characters (a NUL would end what() early) are shown
// as \u00XX, everything else as it is.
inline QString printableText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Where a name holds an invisible format character (Unicode category Cf: U+200B, U+202E,
// U+FEFF, the tag characters, ...): such a character prints as nothing or turns the line
// around, so the fiscal journal would not show what was sold. Walks whole code points, so a
// format character beyond U+FFFF is found too. Returns its index in UTF-16 units (and its code
// point in *codePoint), or -1 when there is none.
inline qsizetype findFormatCharacter(QStringView text, char32_t* codePoint = nullptr)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
        if (QChar::category(c) == QChar::Other_Format) {
            if (codePoint)
                *codePoint = c;
            return i;
        }
        if (c > 0xFFFF)
            ++i;
    }
    return -1;
}

// "U+202E": a code point as the Unicode charts write it, for messages.
inline QString codePointText(char32_t c)
{
    return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace sdk
