#include "answers.h"

#include "sdk/contract.h"
#include "sdk/sdkerror.h"

#include <QRegularExpression>

namespace service {

// The answer texts are read by the printer's contract (sdk/contract.h), as the driver and the
// command-line program read them; these only shape its results for the service.
std::optional<int> parseNumberAnswer(const QString& text)
{
    const auto r = sdk::parseNumber(text);
    if (!r.valid() || r.value < 0)
        return std::nullopt;
    return r.value;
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
    switch (sdk::consequenceOf(sdkCode)) {
    case sdk::Consequence::Refused:
        return Failure::Refused;
    case sdk::Consequence::Silent:
        return Failure::Silent;
    case sdk::Consequence::NotReached:
        return Failure::Unreachable;
    case sdk::Consequence::Unknown:
        break;
    }
    return Failure::OutcomeUnknown;
}

} // namespace service
