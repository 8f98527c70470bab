#pragma once
// The printer's section of the settings file ([HUGINFP300]), read in one place for the operator
// window, the command-line program and the print service. Values stay as stored: the window
// shows them as they are, and each program converts the numbers of the link it uses.
#include "svTools.h"

#include <QString>

namespace settings {

struct PrinterSection {
    bool present = false; // the section has at least one key
    QString serialNo; // SERINO
    int connectionType = 0; // CONNECTIONTYPE: 0 TCP/IP, 1 serial, -1 none chosen
    QString ipAddress; // IPADDRESS
    QString ipPort; // IPPORT, text holding a whole number
    QString serialPort; // SERIALPORT
    QString baudRate; // BAUDRATE, text holding a whole number
};

// Reads the keys in the window's order (SERINO, CONNECTIONTYPE, IPADDRESS, IPPORT, SERIALPORT,
// BAUDRATE), each with its default.
PrinterSection readPrinterSection(TBaseReaderWriter& rw);

} // namespace settings
