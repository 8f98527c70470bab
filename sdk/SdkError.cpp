/*
 * Builds the text an SdkError carries and names error codes. The code goes after the description
 * as a last line, so "No paper" with code 5 reads "No paper\r\nCode = 5", and message() decodes
 * that stored UTF-8.
 */
#include "SdkError.h"

#include "contract.h"

namespace sdk {

namespace {

    std::string composeWhat(int code, const QString& description)
    {
        return (description + QStringLiteral("\r\nCode = ") + QString::number(code)).toStdString();
    }

} // namespace

QString errorCodeName(int code)
{
    // Numbers outside the SDK's own set have no entry to look up, so 9999 would show as "Error
    // 9999".
    return isSdkCode(code) ? errorName(code) : QStringLiteral("Error %1").arg(code);
}

QString outcomeUnknownText()
{
    return errorText(ErrOutcomeUnknown);
}

// QString::toStdString is UTF-8, so what() carries Turkish texts intact.
SdkError::SdkError(int code, const QString& description)
    : std::runtime_error(composeWhat(code, description))
    , m_code(code)
    , m_description(description)
{
}

QString SdkError::message() const
{
    return QString::fromUtf8(what());
}

} // namespace sdk
