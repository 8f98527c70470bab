#pragma once
// Which SdkError code a .NET exception raised through the bridge becomes: one table, by the
// exception's type (docs/real-printer.md, "Errors"). Pure, so the table is tested on its own.
#include <QString>
#include <QStringList>

namespace sdk::bridge {

// What the bridge was doing when the exception came: opening a serial port makes every failure
// ErrPortOpen, as our own SerialPort::Open does, and parsing the terminal's address
// ErrInvalidAddress, as IPAddress::Parse does.
enum class Stage { Call, OpenSerial, ParseAddress };

// typeChain: the exception's full type name, then its base classes' ("System.Net.Sockets.
// SocketException", "System.ComponentModel.Win32Exception", ..., "System.Object").
// socketError: the SocketException's SocketErrorCode (Windows Sockets numbering), else 0.
int codeForException(const QStringList& typeChain, int socketError, Stage stage = Stage::Call);

} // namespace sdk::bridge
