#pragma once
// Setting a driver up for one printer, in one place: the window passes its controls' values, the
// command-line program and the print service what they read from the settings file (or their
// own options). The values choose the printer object (ours or the maker's SDK through the
// bridge) and become the driver's connection properties, nothing else.
#include "YNOKC.h"

#include "sdk/compactprinter.h"
#include "settings/printersection.h"

#include <QString>
#include <memory>
#include <optional>

namespace device {

struct ConnectionValues {
    TPrinterConnectiontype type = pctTCPIP;
    QString serialNo; // the printer's serial number, sent as the terminal number
    QString host;
    int port = 0;
    QString serialPort;
    int baudRate = 0;
    // Non-empty: the printer is reached through the maker's .NET SDK (the bridge), loaded from
    // this folder; empty: through ours.
    QString sdkDir;
};

// The folder fixed at build time for the maker's SDK (NIVRA_SDK_DIR); empty in a build without
// the bridge.
QString buildTimeSdkDir();
// Whether the folder holds the maker's assemblies under their default file names.
bool holdsMakerSdk(const QString& dir);

// The printer object for the values: ours, or the bridge over the SDK in sdkDir. Raises SdkError
// when the bridge cannot be set up (no Mono, an assembly missing, a build without the bridge).
std::unique_ptr<sdk::CompactPrinter> makePrinter(const ConnectionValues& values);

// Copies the values and the motherboard's serial number into the driver's properties.
void setUpDriver(TYNOKCBase& driver, const ConnectionValues& values, const QString& motherBoardId);

// The one way the front ends make a driver: a THuginFP300 (or a subclass taking its printer) on
// makePrinter's printer, set up with setUpDriver. Raises as makePrinter does.
template <typename Driver = THuginFP300>
std::unique_ptr<Driver> makeDriver(const ConnectionValues& values, const QString& motherBoardId)
{
    auto driver = std::make_unique<Driver>(makePrinter(values));
    setUpDriver(*driver, values, motherBoardId);
    return driver;
}

// The link a settings section names: CONNECTIONTYPE 1 or more is serial, anything else TCP/IP
// (as the window's radio group reads it). Only the numbers of that link are converted, so a
// stale serial setting does not stop a TCP/IP link.
struct SectionValues {
    ConnectionValues values;
    QString portText; // IPPORT or BAUDRATE as stored, for messages
    bool numberValid = true; // the link's number (port or baud rate) is a whole number above 0
};
SectionValues connectionFromSection(const settings::PrinterSection& section);

} // namespace device
