#include "deviceinfo.h"
#include "sdkerror.h"

namespace sdk {

IPAddress IPAddress::Parse(const QString& text)
{
    QHostAddress a;
    if (!a.setAddress(text))
        throw SdkError(ErrInvalidAddress,
            QStringLiteral("An invalid IP address was specified: \"%1\"").arg(text));
    return IPAddress(a);
}

} // namespace sdk
