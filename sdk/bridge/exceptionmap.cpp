#include "exceptionmap.h"

#include "sdk/sdkerror.h"

namespace sdk::bridge {

namespace {

    // SocketError values (the Windows Sockets numbers .NET uses on every platform).
    int codeForSocketError(int e)
    {
        switch (e) {
        case 10061: // ConnectionRefused
            return ErrConnectionRefused;
        case 11001: // HostNotFound
        case 11002: // TryAgain
        case 11004: // NoData
            return ErrHostNotFound;
        case 10053: // ConnectionAborted
        case 10054: // ConnectionReset
            return ErrConnectionReset;
        case 10060: // TimedOut
            return ErrTimeout;
        case 10057: // NotConnected
        case 10058: // Shutdown
            return ErrLinkClosed;
        default:
            return ErrIo;
        }
    }

    struct Row {
        const char* type;
        int code;
    };

    // The most derived type in the chain that has a row decides. Order does not matter here:
    // the chain is walked from the exception's own type towards System.Object.
    constexpr Row kTable[] = {
        { "System.TimeoutException", ErrTimeout },
        { "System.ObjectDisposedException", ErrLinkClosed },
        { "System.IO.IOException", ErrIo },
        { "System.UnauthorizedAccessException", ErrPortOpen },
        { "System.ArgumentException", ErrInvalidArgument },
    };

} // namespace

int codeForException(const QStringList& typeChain, int socketError, Stage stage)
{
    if (stage == Stage::OpenSerial)
        return ErrPortOpen;
    if (stage == Stage::ParseAddress)
        return ErrInvalidAddress;
    for (const QString& type : typeChain) {
        if (type == QLatin1String("System.Net.Sockets.SocketException"))
            return codeForSocketError(socketError);
        for (const Row& row : kTable)
            if (type == QLatin1String(row.type))
                return row.code;
    }
    // The SDK's own exceptions: the printer refused, or the SDK would not do it.
    return ErrPrinterRefused;
}

} // namespace sdk::bridge
