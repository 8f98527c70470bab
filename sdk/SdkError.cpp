#include "SdkError.h"

namespace sdk {

namespace {

    std::string composeWhat(int code, const QString& description)
    {
        return (description + QStringLiteral("\r\nCode = ") + QString::number(code)).toStdString();
    }

} // namespace

QString errorCodeName(int code)
{
    switch (code) {
    case ErrConnectionRefused:
        return QStringLiteral("ErrConnectionRefused");
    case ErrHostNotFound:
        return QStringLiteral("ErrHostNotFound");
    case ErrConnectionReset:
        return QStringLiteral("ErrConnectionReset");
    case ErrTimeout:
        return QStringLiteral("ErrTimeout");
    case ErrBadFrame:
        return QStringLiteral("ErrBadFrame");
    case ErrLinkClosed:
        return QStringLiteral("ErrLinkClosed");
    case ErrNotConnected:
        return QStringLiteral("ErrNotConnected");
    case ErrPortOpen:
        return QStringLiteral("ErrPortOpen");
    case ErrInvalidArgument:
        return QStringLiteral("ErrInvalidArgument");
    case ErrHandshake:
        return QStringLiteral("ErrHandshake");
    case ErrPrinterRefused:
        return QStringLiteral("ErrPrinterRefused");
    case ErrBusy:
        return QStringLiteral("ErrBusy");
    case ErrProtocol:
        return QStringLiteral("ErrProtocol");
    case ErrInvalidAddress:
        return QStringLiteral("ErrInvalidAddress");
    case ErrIo:
        return QStringLiteral("ErrIo");
    case ErrOutcomeUnknown:
        return QStringLiteral("ErrOutcomeUnknown");
    }
    return QStringLiteral("Error %1").arg(code);
}

QString outcomeUnknownText()
{
    return QStringLiteral("fiş yazdırılmış olabilir, yazarkasayı kontrol edin");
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
