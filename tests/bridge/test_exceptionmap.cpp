// The table that turns a .NET exception's type into an SdkError code, on its own.
#include "sdk/bridge/exceptionmap.h"
#include "sdk/sdkerror.h"

#include <gtest/gtest.h>

namespace {

using sdk::bridge::codeForException;
using sdk::bridge::Stage;

// One row: what is known about a .NET exception and the SdkError code it has to give.
struct MapCase {
    const char* label;
    // Type names from the exception's own type down to System.Object. The order matters, since a
    // derived type has to be found before its base.
    QStringList chain;
    // The number a SocketException carries; rows for other exceptions pass 0.
    int socketError;
    // What the bridge was doing when the exception came, because the same type can mean different
    // things.
    Stage stage;
    int code;
};

// These strings come before the lists on purpose: objects at namespace scope are built in the
// order of their definitions in a file, and the lists below copy them.
const QString kObject = QStringLiteral("System.Object");
const QString kException = QStringLiteral("System.Exception");
const QString kSystemException = QStringLiteral("System.SystemException");
const QStringList kSocket = { QStringLiteral("System.Net.Sockets.SocketException"),
    QStringLiteral("System.ComponentModel.Win32Exception"),
    QStringLiteral("System.Runtime.InteropServices.ExternalException"), kSystemException,
    kException, kObject };
// Serves as a chain of its own and as the base part for a type derived from IOException.
const QStringList kIo
    = { QStringLiteral("System.IO.IOException"), kSystemException, kException, kObject };

// Puts a type in front of its base's chain: EndOfStreamException with kIo gives five names,
// IOException being the second. The base list is left unchanged.
QStringList derived(const QString& type, const QStringList& base)
{
    return QStringList { type } + base;
}

} // namespace

class ExceptionMap : public ::testing::TestWithParam<MapCase> { };

TEST_P(ExceptionMap, TypeGivesCode)
{
    const MapCase& c = GetParam();
    EXPECT_EQ(codeForException(c.chain, c.socketError, c.stage), c.code);
}

// Three rules meet here. The nearest type wins: ObjectDisposedException gives ErrLinkClosed
// although its base InvalidOperationException gives ErrPrinterRefused. The stage can change the
// code: an IOException is ErrIo in a call but ErrPortOpen while opening the serial port, and a
// FormatException is ErrInvalidAddress while parsing an address but ErrPrinterRefused in a call.
// What has no better match falls back: socket errors 10013 and 0 to ErrIo, the SDK's own exception
// to ErrPrinterRefused.
INSTANTIATE_TEST_SUITE_P(Table, ExceptionMap,
    ::testing::Values(
        MapCase { "SocketRefused", kSocket, 10061, Stage::Call, sdk::ErrConnectionRefused },
        MapCase { "SocketHostNotFound", kSocket, 11001, Stage::Call, sdk::ErrHostNotFound },
        MapCase { "SocketTryAgain", kSocket, 11002, Stage::Call, sdk::ErrHostNotFound },
        MapCase { "SocketNoData", kSocket, 11004, Stage::Call, sdk::ErrHostNotFound },
        MapCase { "SocketReset", kSocket, 10054, Stage::Call, sdk::ErrConnectionReset },
        MapCase { "SocketAborted", kSocket, 10053, Stage::Call, sdk::ErrConnectionReset },
        MapCase { "SocketTimedOut", kSocket, 10060, Stage::Call, sdk::ErrTimeout },
        MapCase { "SocketNotConnected", kSocket, 10057, Stage::Call, sdk::ErrLinkClosed },
        MapCase { "SocketShutdown", kSocket, 10058, Stage::Call, sdk::ErrLinkClosed },
        MapCase { "SocketOther", kSocket, 10013, Stage::Call, sdk::ErrIo },
        MapCase { "Timeout",
            { QStringLiteral("System.TimeoutException"), kSystemException, kException, kObject }, 0,
            Stage::Call, sdk::ErrTimeout },
        MapCase { "Io", kIo, 0, Stage::Call, sdk::ErrIo },
        MapCase { "EndOfStreamIsIo", derived(QStringLiteral("System.IO.EndOfStreamException"), kIo),
            0, Stage::Call, sdk::ErrIo },
        MapCase { "Disposed",
            { QStringLiteral("System.ObjectDisposedException"),
                QStringLiteral("System.InvalidOperationException"), kSystemException, kException,
                kObject },
            0, Stage::Call, sdk::ErrLinkClosed },
        MapCase { "Unauthorized",
            { QStringLiteral("System.UnauthorizedAccessException"), kSystemException, kException,
                kObject },
            0, Stage::Call, sdk::ErrPortOpen },
        MapCase { "ArgumentOutOfRange",
            { QStringLiteral("System.ArgumentOutOfRangeException"),
                QStringLiteral("System.ArgumentException"), kSystemException, kException, kObject },
            0, Stage::Call, sdk::ErrInvalidArgument },
        MapCase { "InvalidOperation",
            { QStringLiteral("System.InvalidOperationException"), kSystemException, kException,
                kObject },
            0, Stage::Call, sdk::ErrPrinterRefused },
        MapCase { "SdksOwn",
            { QStringLiteral("Hugin.POS.CompactPrinter.FP300.PrinterException"), kException,
                kObject },
            0, Stage::Call, sdk::ErrPrinterRefused },
        // A SocketException's own row wins over its bases', which have none.
        MapCase { "SocketErrorZero", kSocket, 0, Stage::Call, sdk::ErrIo },
        MapCase { "OpenSerialIo", kIo, 0, Stage::OpenSerial, sdk::ErrPortOpen },
        MapCase { "OpenSerialUnauthorized",
            { QStringLiteral("System.UnauthorizedAccessException"), kException, kObject }, 0,
            Stage::OpenSerial, sdk::ErrPortOpen },
        MapCase { "ParseAddressFormat",
            { QStringLiteral("System.FormatException"), kSystemException, kException, kObject }, 0,
            Stage::ParseAddress, sdk::ErrInvalidAddress },
        MapCase { "FormatElsewhere",
            { QStringLiteral("System.FormatException"), kSystemException, kException, kObject }, 0,
            Stage::Call, sdk::ErrPrinterRefused }),
    [](const auto& info) { return std::string(info.param.label); });
