#include "answers.h"

#include <sdk/SdkError.h>

#include <QRegularExpression>
#include <QStringList>

namespace service {

namespace {

    // Fields of an accepted answer: "0|k|..." split at bars; nothing when it is not accepted.
    std::optional<QStringList> acceptedFields(const QString& text, qsizetype count)
    {
        const QStringList f = text.trimmed().split(u'|');
        if (f.size() != count || f[0] != QLatin1String("0"))
            return std::nullopt;
        return f;
    }

    std::optional<int> number(const QString& text)
    {
        bool ok = false;
        const int v = text.trimmed().toInt(&ok, 10);
        if (!ok || v < 0)
            return std::nullopt;
        return v;
    }

} // namespace

std::optional<DocumentAnswer> parseDocumentAnswer(const QString& text)
{
    const auto f = acceptedFields(text, 6);
    if (!f)
        return std::nullopt;
    const auto doc = number(f->at(2));
    if (!doc || (f->at(5) != QLatin1String("0") && f->at(5) != QLatin1String("1")))
        return std::nullopt;
    return DocumentAnswer { *doc, f->at(3), f->at(4), f->at(5) == QLatin1String("1") };
}

std::optional<StatusAnswer> parseStatusAnswer(const QString& text)
{
    const auto f = acceptedFields(text, 6);
    if (!f)
        return std::nullopt;
    const auto last = number(f->at(2));
    const auto openDoc = number(f->at(4));
    const auto z = number(f->at(5));
    if (!last || !openDoc || !z
        || (f->at(3) != QLatin1String("0") && f->at(3) != QLatin1String("1")))
        return std::nullopt;
    return StatusAnswer { *last, f->at(3) == QLatin1String("1"), *openDoc, *z };
}

std::optional<int> parseNumberAnswer(const QString& text)
{
    const auto f = acceptedFields(text, 3);
    if (!f)
        return std::nullopt;
    return number(f->at(2));
}

int sdkCodeOf(const QString& message)
{
    static const QRegularExpression code(QStringLiteral("Code = (-\\d+)\\s*$"));
    const auto m = code.match(message);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString reasonOf(const QString& message)
{
    static const QRegularExpression code(QStringLiteral("\\s*Code = -\\d+\\s*$"));
    QString t = message;
    t.remove(code);
    return t.trimmed();
}

Failure classify(int sdkCode)
{
    switch (sdkCode) {
    case sdk::ErrPrinterRefused:
    case sdk::ErrInvalidArgument:
        return Failure::Refused;
    case sdk::ErrTimeout:
        return Failure::Silent;
    case sdk::ErrConnectionRefused:
    case sdk::ErrHostNotFound:
    case sdk::ErrPortOpen:
    case sdk::ErrBusy:
    case sdk::ErrInvalidAddress:
    case sdk::ErrNotConnected:
        return Failure::Unreachable;
    default:
        // Reset, closed, bad frames, protocol and I/O faults mid-request: the request may have
        // been carried out.
        return Failure::OutcomeUnknown;
    }
}

} // namespace service
