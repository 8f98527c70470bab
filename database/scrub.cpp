#include "scrub.h"

#include <vector>

namespace database {

QString withoutPassword(const QString& text, const QString& password)
{
    QString in = text;
    in.remove(QChar(u'\0'));
    if (password.isEmpty())
        return in;
    const auto isWordChar
        = [&in](qsizetype i) { return i >= 0 && i < in.size() && in.at(i).isLetterOrNumber(); };
    // Every character inside a matching run is hidden, so runs that overlap (a password that
    // repeats its own start) are all covered.
    std::vector<bool> hidden(std::size_t(in.size()), false);
    for (qsizetype i = 0; i < in.size(); ++i) {
        qsizetype matched = 0;
        while (matched < password.size() && i + matched < in.size()
            && in.at(i + matched) == password.at(matched))
            ++matched;
        const bool whole = matched == password.size();
        if (matched >= PasswordPrefixMinLength
            || (whole && !isWordChar(i - 1) && !isWordChar(i + matched))) {
            std::fill_n(hidden.begin() + i, matched, true);
        }
    }
    QString out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (!hidden[std::size_t(i)])
            out += in.at(i);
        else if (i == 0 || !hidden[std::size_t(i - 1)])
            out += QLatin1StringView("****");
    }
    return out;
}

} // namespace database
