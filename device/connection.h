#pragma once
// Setting a driver up for one printer, in one place: the window passes its controls' values, the
// command-line program and the print service what they read from the settings file (or their
// own options). The values become the driver's connection properties, nothing else.
#include "YNOKC.h"

#include "settings/printersection.h"

#include <QString>
#include <optional>

namespace device {

struct ConnectionValues {
    TPrinterConnectiontype type = pctTCPIP;
    QString serialNo; // the printer's serial number, sent as the terminal number
    QString host;
    int port = 0;
    QString serialPort;
    int baudRate = 0;
};

// Copies the values and the motherboard's serial number into the driver's properties.
void setUpDriver(TYNOKCBase& driver, const ConnectionValues& values, const QString& motherBoardId);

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
