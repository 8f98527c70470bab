/*
 * Builds clients for a running virtual printer at two levels, the full driver and the bare SDK
 * printer, each over TCP or over the printer's pseudo-terminal. A driver is configured first and
 * connected in a second step. A terminal's link is opened first and then handed to the SDK printer
 * together with a device identity.
 */
#include "drivers.h"

#include "emulator/virtualprinter.h"

#include <gtest/gtest.h>

namespace testsupport {

const char* linkName(Link link)
{
    return link == Link::Tcp ? "Tcp" : "Serial";
}

std::unique_ptr<THuginFP300> makeDriver(
    const emulator::VirtualPrinterThread& printer, Link link, const QString& board)
{
    auto d = std::make_unique<THuginFP300>();
    d->setDeviceID(printer.serialNumber());
    d->setMotherBoardID(board);
    if (link == Link::Tcp) {
        d->setConnectionType(pctTCPIP);
        d->setDeviceIPAddress(printer.host());
        d->setDeviceIPPort(printer.port());
    } else {
        d->setConnectionType(pctSerial);
        d->setDeviceSerialPort(printer.ptyPath());
        d->setDeviceBaudRate(9600);
    }
    return d;
}

std::unique_ptr<THuginFP300> connectedDriver(
    const emulator::VirtualPrinterThread& printer, Link link)
{
    auto d = makeDriver(printer, link);
    // A failed connection is recorded without ending the test, so the VAT table is loaded only on
    // a live connection and the caller may get an unconnected driver.
    EXPECT_TRUE(d->Connect()) << d->ErrorString().toStdString();
    if (d->Connected())
        d->LoadKDVList();
    return d;
}

std::unique_ptr<TMemDataSet> emptySale()
{
    auto q = std::make_unique<TMemDataSet>();
    q->AddField(QStringLiteral("CINSI"), ftString, 40);
    q->AddField(QStringLiteral("MIKTARI"), ftFloat);
    q->AddField(QStringLiteral("KDVDAHILFIYATI"), ftFloat);
    q->AddField(QStringLiteral("KDV"), ftInteger);
    return q;
}

namespace {

    // Only the terminal number and port vary; the address is loopback whatever host the link uses.
    sdk::DeviceInfo identity(const QString& terminalNo, int port)
    {
        sdk::DeviceInfo info;
        info.setIP(sdk::IPAddress::Parse(QStringLiteral("127.0.0.1")));
        info.setPort(port);
        info.setBrand(QStringLiteral("HUGIN"));
        info.setModel(QStringLiteral("HUGIN COMPACT"));
        info.setTerminalNo(terminalNo);
        info.setVersion(QStringLiteral("14.12.2026"));
        info.setSerialNum(QStringLiteral("D41D8CD9"));
        return info;
    }

} // namespace

Terminal connectTcp(const QString& host, int port, const QString& terminalNo, int timeoutMs)
{
    Terminal t;
    auto socket = std::make_unique<sdk::Socket>(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
    socket->setReceiveTimeout(timeoutMs);
    socket->Connect(host, port);
    t.link = std::move(socket);
    t.printer = std::make_unique<sdk::CompactPrinter>();
    // The printer gets a raw pointer to a link that Terminal owns. Moving the unique_ptr leaves
    // the link at its address, and the printer, declared after the link, is destroyed before it.
    t.accepted = t.printer->Connect(t.link.get(), identity(terminalNo, port));
    return t;
}

Terminal connectTerminal(const emulator::VirtualPrinterThread& printer, Link link, int timeoutMs,
    const QString& terminalNo)
{
    // An empty number stands for the printer's own serial number.
    const QString no = terminalNo.isEmpty() ? printer.serialNumber() : terminalNo;
    if (link == Link::Tcp)
        return connectTcp(printer.host(), printer.port(), no, timeoutMs);
    Terminal t;
    auto port = std::make_unique<sdk::SerialPort>();
    port->setPortName(printer.ptyPath());
    port->setBaudRate(9600);
    port->setReadTimeout(timeoutMs);
    port->Open();
    t.link = std::move(port);
    t.printer = std::make_unique<sdk::CompactPrinter>();
    // A serial link has no TCP port, so the identity carries 0.
    t.accepted = t.printer->Connect(t.link.get(), identity(no, 0));
    return t;
}

} // namespace testsupport
