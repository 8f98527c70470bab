/*
 * Copies the printer settings through the caller's accessor into one plain struct.
 */
#include "printersection.h"

#include "keys.h"

#include <QStringList>

namespace settings {

// With TIniReaderWriter each read opens the file anew, so a write in between can mix old and new
// values.
PrinterSection readPrinterSection(TBaseReaderWriter& rw)
{
    // The key list decides present, because the defaults would hide an absent section.
    const QString sec = SectionHuginFP300;
    PrinterSection s;
    QStringList keys;
    rw.ReadSections(sec, keys);
    s.present = !keys.isEmpty();
    s.serialNo = rw.ReadString(sec, KeySerino, DefaultSerino);
    s.connectionType = rw.ReadInteger(sec, KeyConnectionType, DefaultConnectionType);
    s.ipAddress = rw.ReadString(sec, KeyIpAddress, DefaultIpAddress);
    s.ipPort = rw.ReadString(sec, KeyIpPort, DefaultIpPort);
    s.serialPort = rw.ReadString(sec, KeySerialPort, DefaultSerialPort);
    s.baudRate = rw.ReadString(sec, KeyBaudRate, DefaultBaudRate);
    return s;
}

} // namespace settings
