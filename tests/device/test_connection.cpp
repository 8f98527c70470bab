// One reading of the printer's settings section for every program: which link it names and the
// number of that link only.
#include "device/connection.h"

#include <gtest/gtest.h>

TEST(DeviceConnection, TheSectionNamesOneLinkAndOnlyItsNumberCounts)
{
    const struct {
        const char* what;
        int type;
        const char* ipPort;
        const char* baud;
        TPrinterConnectiontype link;
        bool valid;
        int port;
        int baudRate;
    } cases[] = {
        { "TCP/IP", 0, "4444", "9600", pctTCPIP, true, 4444, 0 },
        { "serial", 1, "4444", "19200", pctSerial, true, 0, 19200 },
        { "none chosen reads as TCP/IP", -1, " 5000 ", "x", pctTCPIP, true, 5000, 0 },
        { "2 and above is serial, as the radio group", 2, "x", "9600", pctSerial, true, 0, 9600 },
        // A stale number of the other link does not stop this one.
        { "TCP/IP with a bad baud rate", 0, "4444", "fast", pctTCPIP, true, 4444, 0 },
        { "serial with a bad port", 1, "", "14400", pctSerial, true, 0, 14400 },
        { "bad port", 0, "44x", "9600", pctTCPIP, false, 0, 0 },
        { "port 0", 0, "0", "9600", pctTCPIP, false, 0, 0 },
        { "negative baud rate", 1, "4444", "-9600", pctSerial, false, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings::PrinterSection s;
        s.present = true;
        s.serialNo = QStringLiteral("FP300TEST01");
        s.connectionType = c.type;
        s.ipAddress = QStringLiteral("10.0.0.5");
        s.ipPort = QString::fromUtf8(c.ipPort);
        s.serialPort = QStringLiteral("/dev/ttyUSB0");
        s.baudRate = QString::fromUtf8(c.baud);
        const device::SectionValues v = device::connectionFromSection(s);
        EXPECT_EQ(v.values.type, c.link);
        EXPECT_EQ(v.numberValid, c.valid);
        EXPECT_EQ(v.values.port, c.port);
        EXPECT_EQ(v.values.baudRate, c.baudRate);
        EXPECT_EQ(v.values.serialNo, s.serialNo);
        EXPECT_EQ(v.values.host, s.ipAddress);
        EXPECT_EQ(v.values.serialPort, s.serialPort);
    }
}
