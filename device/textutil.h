#pragma once
#include <QString>

namespace device {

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

} // namespace device
