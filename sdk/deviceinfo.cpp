/*
 * Checks address text by parsing it to binary and writing it back, so different spellings of one
 * address end up as the same stored text.
 */
#include "deviceinfo.h"
#include "sdkerror.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace sdk {

IPAddress IPAddress::Parse(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    in6_addr binary {}; // large enough for either family
    char normal[INET6_ADDRSTRLEN] = {};
    // IPv4 is tried first, so 0:0:0:0:0:0:0:1 fails there and comes back as ::1.
    for (const int family : { AF_INET, AF_INET6 }) {
        if (text.size() == bytes.size() && ::inet_pton(family, bytes.constData(), &binary) == 1
            && ::inet_ntop(family, &binary, normal, sizeof normal))
            return IPAddress(QString::fromLatin1(normal));
    }
    throw SdkError(
        ErrInvalidAddress, QStringLiteral("An invalid IP address was specified: \"%1\"").arg(text));
}

} // namespace sdk
