// Connect and DisConnect over real links (a loopback TCP server, a pseudo-terminal) with a
// recording printer behind them; the terminal serial number.
#include "fakeprinter.h"

#include "sdk/links.h"

#include <QDate>
#include <QLocale>
#include <QSerialPort>
#include <QTcpServer>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A pseudo-terminal pair; the driver opens the slave side as its serial port.
class Pty {
public:
    Pty()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
            m_path = QString::fromLocal8Bit(ptsname(m_master));
    }
    ~Pty()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    QString path() const { return m_path; }

private:
    int m_master = -1;
    QString m_path;
};

int closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const int port = s.serverPort();
    s.close();
    return port;
}

// True when nobody holds the port: a second open of a held port fails on its lock.
bool portIsFree(const QString& path)
{
    QSerialPort p(path);
    const bool opened = p.open(QIODevice::ReadWrite);
    p.close();
    return opened;
}

} // namespace

class DeviceConnect : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0)); }
    std::unique_ptr<TestDriver> tcpDriver()
    {
        auto d = std::make_unique<TestDriver>(script);
        d->setConnectionType(pctTCPIP);
        d->setDeviceIPAddress(QStringLiteral("127.0.0.1"));
        d->setDeviceIPPort(server.serverPort());
        return d;
    }
    std::unique_ptr<TestDriver> serialDriver(const QString& port)
    {
        auto d = std::make_unique<TestDriver>(script);
        d->setConnectionType(pctSerial);
        d->setDeviceSerialPort(port);
        d->setDeviceBaudRate(9600);
        d->setDeviceIPPort(4444);
        return d;
    }
    QTcpServer server;
    std::shared_ptr<PrinterScript> script = std::make_shared<PrinterScript>();
};

TEST_F(DeviceConnect, TcpSuccessPresentsTheTerminalRecord)
{
    auto d = tcpDriver();
    d->setDeviceID(QStringLiteral("FT40012345"));
    d->setMotherBoardID(QStringLiteral("ABC"));
    d->setErrorString(QStringLiteral("önceki"));
    ASSERT_TRUE(d->Connect()) << d->ErrorString().toStdString();
    EXPECT_TRUE(d->Connected());
    EXPECT_TRUE(d->ErrorString().isEmpty());
    ASSERT_NE(script->lastLink, nullptr);
    EXPECT_TRUE(script->lastLink->isOpen());

    const sdk::DeviceInfo& info = script->lastDeviceInfo;
    EXPECT_EQ(info.IP().ToString(), QStringLiteral("192.0.2.10"));
    EXPECT_EQ(info.IPProtocol(), sdk::IPProtocol::IPV4);
    EXPECT_EQ(info.Brand(), QStringLiteral("HUGIN"));
    EXPECT_EQ(info.Model(), QStringLiteral("HUGIN COMPACT"));
    EXPECT_EQ(info.Port(), int(server.serverPort()));
    EXPECT_EQ(info.TerminalNo(), QStringLiteral("FT40012345"));
    EXPECT_EQ(info.Version(), QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
    EXPECT_EQ(info.SerialNum(), QStringLiteral("902FBDD2"));

    // Already connected: refused, and the link stays as it was.
    EXPECT_FALSE(d->Connect());
    EXPECT_EQ(d->ErrorString(), QStringLiteral("Zaten Bağlı"));
    EXPECT_TRUE(d->Connected());
    EXPECT_TRUE(d->hasSocket());
    EXPECT_TRUE(script->lastLink->isOpen());

    EXPECT_TRUE(d->DisConnect());
    EXPECT_EQ(d->ErrorString(), QStringLiteral("Zaten Bağlı")); // left as it was
    EXPECT_FALSE(d->Connected());
    EXPECT_FALSE(d->hasSocket());
    EXPECT_FALSE(d->hasPrinter());
    EXPECT_TRUE(script->destroyed);

    // A driver does not reconnect after DisConnect.
    EXPECT_FALSE(d->Connect());
    EXPECT_EQ(d->ErrorString(), QStringLiteral("Printer Oluşturulamadı"));
}

TEST_F(DeviceConnect, TcpFailures)
{
    struct Case {
        const char* label;
        bool refusedPort;
        bool handshakeRefused;
        QString sdkFailure;
        QString error; // exact, or the prefix when the link's own text follows
        bool exact;
    };
    const Case cases[] = {
        { "refusedPort", true, false, {}, QStringLiteral("TCP/IP Bağlantı Hatası: "), false },
        { "handshakeRefused", false, true, {}, QString(), true },
        { "sdkConnectRaises", false, false, QStringLiteral("El sıkışma bozuk\r\nCode = -10"),
            QStringLiteral("TCP/IP Bağlantı Hatası: El sıkışma bozuk\r\nCode = -10"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        script = std::make_shared<PrinterScript>();
        script->connectResult = !c.handshakeRefused;
        if (!c.sdkFailure.isEmpty())
            script->failures.insert(QStringLiteral("Connect()"), c.sdkFailure);
        auto d = tcpDriver();
        if (c.refusedPort)
            d->setDeviceIPPort(closedPort());
        d->setErrorString(QStringLiteral("önceki"));
        EXPECT_FALSE(d->Connect());
        EXPECT_FALSE(d->Connected());
        if (c.exact) {
            EXPECT_EQ(d->ErrorString(), c.error);
        } else {
            EXPECT_TRUE(d->ErrorString().startsWith(c.error)) << d->ErrorString().toStdString();
            EXPECT_GT(d->ErrorString().size(), c.error.size());
        }
        if (c.refusedPort) {
            EXPECT_EQ(script->lastLink, nullptr); // the printer was never asked
        }
        // A failed Connect can be retried; this one succeeds once the printer accepts.
        script->connectResult = true;
        script->failures.clear();
        d->setDeviceIPPort(server.serverPort());
        EXPECT_TRUE(d->Connect()) << d->ErrorString().toStdString();
    }
}

TEST_F(DeviceConnect, SerialSuccessCarriesTheIPPort)
{
    Pty pty;
    ASSERT_FALSE(pty.path().isEmpty());
    auto d = serialDriver(pty.path());
    d->setMotherBoardID(QString());
    ASSERT_TRUE(d->Connect()) << d->ErrorString().toStdString();
    EXPECT_TRUE(d->hasComPort());
    EXPECT_FALSE(d->hasSocket());
    EXPECT_EQ(script->lastDeviceInfo.Port(), 4444);
    EXPECT_EQ(script->lastDeviceInfo.SerialNum(), QStringLiteral("D41D8CD9"));
    EXPECT_FALSE(portIsFree(pty.path()));
    EXPECT_TRUE(d->DisConnect());
    EXPECT_TRUE(portIsFree(pty.path()));
}

TEST_F(DeviceConnect, SerialOutcomes)
{
    struct Case {
        const char* label;
        bool handshakeAccepted;
        QString sdkFailure; // raised by the printer's Connect
        bool connected;
        QString error;
    };
    const Case cases[] = {
        { "accepted", true, {}, true, QString() },
        { "handshakeRefused", false, {}, false, QString() },
        { "sdkConnectRaises", true, QStringLiteral("El sıkışma bozuk\r\nCode = -10"), false,
            QStringLiteral("Seri Port Bağlantı HatasıEl sıkışma bozuk\r\nCode = -10") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Pty pty;
        ASSERT_FALSE(pty.path().isEmpty());
        script = std::make_shared<PrinterScript>();
        script->connectResult = c.handshakeAccepted;
        if (!c.sdkFailure.isEmpty())
            script->failures.insert(QStringLiteral("Connect()"), c.sdkFailure);
        auto d = serialDriver(pty.path());
        d->setErrorString(QStringLiteral("önceki"));
        EXPECT_EQ(d->Connect(), c.connected);
        EXPECT_EQ(d->Connected(), c.connected);
        EXPECT_EQ(d->ErrorString(), c.error);
        ASSERT_NE(script->lastLink, nullptr); // the printer was asked over the opened port
        EXPECT_TRUE(script->lastLink->isOpen());
        // Destruction frees the port from every state, connected or not.
        d.reset();
        EXPECT_TRUE(portIsFree(pty.path()));
    }
}

TEST_F(DeviceConnect, LinkSettingsAreAppliedBeforeTheLinkOpens)
{
    // TCP: the receive timeout is on the socket whether or not the printer is reachable.
    for (const bool reachable : { true, false }) {
        SCOPED_TRACE(reachable ? "tcpReachable" : "tcpRefused");
        auto d = tcpDriver();
        if (!reachable)
            d->setDeviceIPPort(closedPort());
        EXPECT_EQ(d->Connect(), reachable);
        ASSERT_NE(d->socket(), nullptr);
        EXPECT_EQ(d->socket()->ReceiveTimeout(), 4500);
    }
    // Serial: timeout, name and speed as given (a speed other than the port's own default);
    // data and stop bits are not the driver's to set.
    Pty pty;
    ASSERT_FALSE(pty.path().isEmpty());
    for (const QString& port : { pty.path(), QStringLiteral("/dev/nivra-yok-boyle-bir-port") }) {
        SCOPED_TRACE(port.toStdString());
        auto d = serialDriver(port);
        d->setDeviceBaudRate(19200);
        d->setDeviceDataBit(7);
        d->setDeviceStopBit(2);
        EXPECT_EQ(d->Connect(), port == pty.path()) << d->ErrorString().toStdString();
        ASSERT_NE(d->comPort(), nullptr);
        EXPECT_EQ(d->comPort()->ReadTimeout(), 500);
        EXPECT_EQ(d->comPort()->PortName(), port);
        EXPECT_EQ(d->comPort()->BaudRate(), 19200);
    }
}

TEST_F(DeviceConnect, SerialPortThatCannotBeOpened)
{
    auto d = serialDriver(QStringLiteral("/dev/nivra-yok-boyle-bir-port"));
    EXPECT_FALSE(d->Connect());
    const QString prefix = QStringLiteral("Seri Port Bağlantı Hatası");
    const QString e = d->ErrorString();
    ASSERT_TRUE(e.startsWith(prefix)) << e.toStdString();
    ASSERT_GT(e.size(), prefix.size());
    EXPECT_NE(e[prefix.size()], u' '); // the message follows with no separator
    EXPECT_NE(e[prefix.size()], u':');
    EXPECT_EQ(script->lastLink, nullptr);
}

TEST_F(DeviceConnect, LinkOfAFailedConnectIsClosedByTheNextConnectAndByDestruction)
{
    Pty pty;
    ASSERT_FALSE(pty.path().isEmpty());
    script->connectResult = false;
    auto d = serialDriver(pty.path());
    EXPECT_FALSE(d->Connect());
    EXPECT_TRUE(d->ErrorString().isEmpty()); // refused handshake: false with no text
    EXPECT_TRUE(d->hasComPort());
    EXPECT_FALSE(portIsFree(pty.path()));

    // The next Connect replaces the old port; a second open would fail on its lock otherwise.
    EXPECT_FALSE(d->Connect());
    EXPECT_TRUE(d->ErrorString().isEmpty()) << d->ErrorString().toStdString();
    // DisConnect on a driver that never connected releases nothing.
    EXPECT_FALSE(d->DisConnect());
    EXPECT_EQ(d->ErrorString(), QStringLiteral("Bağlı Değil"));
    EXPECT_TRUE(d->hasComPort());
    EXPECT_TRUE(d->hasPrinter());

    d.reset();
    EXPECT_TRUE(script->destroyed);
    EXPECT_TRUE(portIsFree(pty.path()));
}

TEST_F(DeviceConnect, RecordErrorsReachTheCallerBeforeAnyLinkOpens)
{
    auto d = tcpDriver();
    d->setLocalIP(QStringLiteral("bu bir adres değil"));
    EXPECT_ANY_THROW(d->Connect());
    EXPECT_FALSE(d->Connected());
    EXPECT_FALSE(d->hasSocket());
    EXPECT_EQ(script->lastLink, nullptr);
}

TEST_F(DeviceConnect, MissingPrinterObject)
{
    THuginFP300 d { std::unique_ptr<sdk::CompactPrinter>() };
    EXPECT_FALSE(d.Connect());
    EXPECT_EQ(d.ErrorString(), QStringLiteral("Printer Oluşturulamadı"));
    d.setConnected(true);
    EXPECT_FALSE(d.DisConnect());
    EXPECT_EQ(d.ErrorString(), QStringLiteral("Printer Oluşturulamamış"));
    // Operations do not reach for the missing printer either.
    EXPECT_FALSE(d.XReport());
    EXPECT_EQ(d.ErrorString(), QStringLiteral("Bağlı Değil"));
    d.setConnected(false);
}

TEST(DeviceConnectGuards, CheckedInOrderAndChangeNothingElse)
{
    struct Case {
        const char* label;
        bool disconnect; // DisConnect, else Connect
        bool connected;
        bool printer;
        QString error;
    };
    const Case cases[] = {
        { "connectWhenConnected", false, true, true, QStringLiteral("Zaten Bağlı") },
        { "connectWhenConnectedWithoutPrinter", false, true, false, QStringLiteral("Zaten Bağlı") },
        { "connectWithoutPrinter", false, false, false, QStringLiteral("Printer Oluşturulamadı") },
        { "disconnectWhenNotConnected", true, false, true, QStringLiteral("Bağlı Değil") },
        { "disconnectWhenNotConnectedWithoutPrinter", true, false, false,
            QStringLiteral("Bağlı Değil") },
        { "disconnectWithoutPrinter", true, true, false,
            QStringLiteral("Printer Oluşturulamamış") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto script = std::make_shared<PrinterScript>();
        THuginFP300 d { c.printer ? std::make_unique<RecordingPrinter>(script)
                                  : std::unique_ptr<sdk::CompactPrinter>() };
        d.setDeviceIPAddress(QStringLiteral("127.0.0.1"));
        d.setDeviceIPPort(closedPort());
        d.setConnected(c.connected);
        d.setErrorString(QStringLiteral("önceki"));
        EXPECT_FALSE(c.disconnect ? d.DisConnect() : d.Connect());
        EXPECT_EQ(d.ErrorString(), c.error);
        EXPECT_EQ(d.Connected(), c.connected);
        EXPECT_EQ(script->lastLink, nullptr); // no link was handed to the printer
        EXPECT_FALSE(script->destroyed); // nothing was released
    }
}

TEST(DeviceTerminalSerial, Md5OfSevenBitOrQuestionMark)
{
    struct Case {
        QString id;
        const char* serial;
    };
    const Case cases[] = {
        { QString(), "D41D8CD9" }, // MD5 of zero bytes
        { QStringLiteral("ABC"), "902FBDD2" },
        { QStringLiteral("İ"), "D1457B72" }, // hashed as "?"
        { QStringLiteral("aŞb"), "0166D849" },
        { QStringLiteral("aİb"), "0166D849" }, // differs only outside 7 bits: same number
        { QStringLiteral("a?b"), "0166D849" },
        // one character outside the basic plane is two code units, so two "?"
        { QStringLiteral("a\U0001F600b"), "5C04ABB6" }, // MD5 of "a??b"
        { QStringLiteral("To be filled by O.E.M."), "470D5FDA" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(THuginFP300::TerminalSerialNumber(c.id), QLatin1StringView(c.serial))
            << c.id.toStdString();
}
