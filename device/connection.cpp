#include "connection.h"

namespace device {

void setUpDriver(TYNOKCBase& driver, const ConnectionValues& v, const QString& motherBoardId)
{
    driver.setConnectionType(v.type);
    driver.setDeviceID(v.serialNo);
    driver.setMotherBoardID(motherBoardId);
    driver.setDeviceIPAddress(v.host);
    driver.setDeviceIPPort(v.port);
    driver.setDeviceSerialPort(v.serialPort);
    driver.setDeviceBaudRate(v.baudRate);
}

SectionValues connectionFromSection(const settings::PrinterSection& s)
{
    SectionValues out;
    ConnectionValues& v = out.values;
    v.type = s.connectionType >= 1 ? pctSerial : pctTCPIP;
    v.serialNo = s.serialNo;
    v.host = s.ipAddress;
    v.serialPort = s.serialPort;
    out.portText = v.type == pctTCPIP ? s.ipPort : s.baudRate;
    bool ok = false;
    const int n = out.portText.trimmed().toInt(&ok, 10);
    out.numberValid = ok && n > 0;
    if (out.numberValid)
        (v.type == pctTCPIP ? v.port : v.baudRate) = n;
    return out;
}

} // namespace device
