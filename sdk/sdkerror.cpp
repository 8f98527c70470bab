#include "sdkerror.h"

#include "contract.h"

namespace sdk {

namespace {

    // A description may carry a printer's text as it came; what() is a C string, so a NUL in it
    // would end the message there, code and all.
    QString withoutNul(QString description)
    {
        return description.replace(QChar(u'\0'), QStringLiteral("\\u0000"));
    }

    std::string composeWhat(int code, const QString& description)
    {
        return (description + QStringLiteral("\r\nCode = ") + QString::number(code)).toStdString();
    }

} // namespace

QString errorCodeName(int code)
{
    return isSdkCode(code) ? errorName(code) : QStringLiteral("Error %1").arg(code);
}

QString outcomeUnknownText()
{
    return errorText(ErrOutcomeUnknown);
}

// QString::toStdString is UTF-8, so what() carries Turkish texts intact.
SdkError::SdkError(int code, const QString& description)
    : std::runtime_error(composeWhat(code, withoutNul(description)))
    , m_code(code)
    , m_description(withoutNul(description))
{
}

QString SdkError::message() const
{
    return QString::fromUtf8(what());
}

} // namespace sdk
