// The driver through the bridge: THuginFP300 over a BridgePrinter hosting our C# stand-in SDK,
// against the virtual printer over TCP and its pseudo-terminal. What the printer printed and
// kept is read from the printer itself.
#include "bridgeenv.h"

#include "device/YNOKC.h"
#include "device/dataset.h"
#include "emulator/virtualprinter.h"
#include "sdk/bridge/printerfactory.h"
#include "tests/support/drivers.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <span>

namespace {

using testsupport::Link;

struct LinkCase {
    const char* label;
    Link link;
};

emulator::ServerOptions optionsFor(Link link)
{
    emulator::ServerOptions o;
    o.pty = link == Link::Serial;
    return o;
}

// The test support's driver settings, with the bridge as its printer.
std::unique_ptr<THuginFP300> bridgeDriver(
    const emulator::VirtualPrinterThread& printer, Link link, const sdk::BridgeOptions& options)
{
    auto d = std::make_unique<THuginFP300>(sdk::makeCompactPrinter(sdk::Backend::Bridge, options));
    const auto settings = testsupport::makeDriver(printer, link);
    d->setDeviceID(settings->DeviceID());
    d->setMotherBoardID(settings->MotherBoardID());
    d->setConnectionType(settings->ConnectionType());
    d->setDeviceIPAddress(settings->DeviceIPAddress());
    d->setDeviceIPPort(settings->DeviceIPPort());
    d->setDeviceSerialPort(settings->DeviceSerialPort());
    d->setDeviceBaudRate(settings->DeviceBaudRate());
    return d;
}

struct Line {
    const char* name;
    double price;
    int vat;
    double quantity;
};

// The operator window's six sample rows (rates 0, 0, 0, 1, 8, 18; 29.00 in all).
const Line kSample[] = {
    { "PARLIAMENT", 1.0, 0, 1.0 },
    { "MARLBORO SİGARA", 2.0, 0, 2.0 },
    { "DENEME 0", 3.0, 0, 1.0 },
    { "DENEME 1", 4.0, 1, 1.0 },
    { "DENEME8", 5.0, 8, 1.0 },
    { "DENEME18", 6.0, 18, 2.0 },
};

// An open dataset with the four fields a receipt reads.
std::unique_ptr<TMemDataSet> sale(std::span<const Line> lines)
{
    auto q = testsupport::emptySale();
    for (const Line& l : lines)
        q->Append({ QString::fromUtf8(l.name), l.quantity, l.price, l.vat });
    q->Open();
    return q;
}

int count(const QString& text, const QString& what)
{
    return int(text.count(what));
}

} // namespace

class BridgeDriver : public ::testing::TestWithParam<LinkCase> {
protected:
    void SetUp() override
    {
        REQUIRE_BRIDGE();
        m_printer = std::make_unique<emulator::VirtualPrinterThread>(optionsFor(GetParam().link));
        if (GetParam().link == Link::Serial) {
            ASSERT_FALSE(m_printer->ptyPath().isEmpty());
        }
        m_driver = bridgeDriver(*m_printer, GetParam().link, bridgetest::standin());
    }

    std::unique_ptr<emulator::VirtualPrinterThread> m_printer;
    std::unique_ptr<THuginFP300> m_driver;
};

TEST_P(BridgeDriver, ConnectsAndPrintsAnXReport)
{
    ASSERT_TRUE(m_driver->Connect()) << m_driver->ErrorString().toStdString();
    EXPECT_TRUE(m_driver->ErrorString().isEmpty());
    ASSERT_TRUE(m_driver->XReport()) << m_driver->ErrorString().toStdString();
    // The printer's answer, as the stand-in handed it back: the report's document number.
    EXPECT_TRUE(m_driver->ErrorString().startsWith(QStringLiteral("0|0|")))
        << m_driver->ErrorString().toStdString();
    EXPECT_EQ(count(m_printer->journalText(), QStringLiteral("X RAPORU")), 1)
        << m_printer->journalText().toStdString();
    EXPECT_TRUE(m_driver->DisConnect());
}

TEST_P(BridgeDriver, DepartmentsReceiptLogoAndZReport)
{
    ASSERT_TRUE(m_driver->Connect()) << m_driver->ErrorString().toStdString();

    // Departments and products from the printer's own VAT rates: SetDepartment and SaveProduct
    // with decimal prices, under a locale whose decimal separator is a comma.
    ASSERT_TRUE(m_driver->SendData(nullptr, nullptr)) << m_driver->ErrorString().toStdString();
    EXPECT_EQ(m_printer->state().products.size(), 9);
    QString departments;
    ASSERT_TRUE(m_driver->KDVDepartmanlari(departments)) << departments.toStdString();
    EXPECT_EQ(departments.count(QStringLiteral("\r\n")), 8);
    for (const QString& line : departments.split(QStringLiteral("\r\n")).mid(1))
        EXPECT_TRUE(line.startsWith(QStringLiteral("0|1|"))) << line.toStdString();

    // The six sample rows, 20.00 cash and 9.00 card.
    m_driver->LoadKDVList();
    auto rows = sale(kSample);
    ASSERT_TRUE(m_driver->FisKes(rows.get(), 20, 9)) << m_driver->ErrorString().toStdString();
    const QString receipt = m_printer->journalText();
    EXPECT_EQ(count(receipt, QStringLiteral("BELGE TAMAMLANDI")), 1) << receipt.toStdString();
    for (const Line& l : kSample)
        EXPECT_TRUE(receipt.contains(QString::fromUtf8(l.name))) << l.name;
    const QRegularExpression cash(
        QStringLiteral("^NAKİT +\\*20\\.00$"), QRegularExpression::MultilineOption);
    const QRegularExpression card(
        QStringLiteral("^KREDİ KARTI +\\*9\\.00$"), QRegularExpression::MultilineOption);
    EXPECT_TRUE(receipt.contains(cash)) << receipt.toStdString();
    EXPECT_TRUE(receipt.contains(card)) << receipt.toStdString();

    // Logo lines: Turkish letters written and read back through .NET strings.
    QStringList logo = { QStringLiteral("NİVRA ŞUBE"), QStringLiteral("ÇARŞI CAD. 1"),
        QStringLiteral("İSTANBUL"), QStringLiteral(""), QStringLiteral("VD: ÜSKÜDAR"),
        QStringLiteral("TEŞEKKÜRLER") };
    QStringList written = logo;
    ASSERT_TRUE(m_driver->WriteLogoLines(written)) << m_driver->ErrorString().toStdString();
    QStringList read;
    ASSERT_TRUE(m_driver->ReadLogoLines(read)) << m_driver->ErrorString().toStdString();
    ASSERT_EQ(read.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(read[i].trimmed(), logo[i].trimmed()) << i;
    EXPECT_EQ(m_printer->state().logo[4].trimmed(), QStringLiteral("VD: ÜSKÜDAR"));

    // The day closes with one receipt in it.
    const int zBefore = m_printer->state().lastZ;
    ASSERT_TRUE(m_driver->ZReport()) << m_driver->ErrorString().toStdString();
    EXPECT_EQ(m_printer->state().lastZ, zBefore + 1);
    EXPECT_EQ(count(m_printer->journalText(), QStringLiteral("Z RAPORU")), 1);
    EXPECT_TRUE(m_driver->DisConnect());
}

TEST_P(BridgeDriver, RefusalsReadAsOnTheNativeBackend)
{
    // The printer refuses; the stand-in raises its exception, the bridge makes it
    // SdkError(ErrPrinterRefused) with the exception's message: the driver's text is the one
    // our own backend gives for the same refusal.
    auto native = testsupport::makeDriver(*m_printer, GetParam().link);
    // A rule of the printer: no Z report while a document is open. One terminal at a time.
    QStringList texts;
    for (THuginFP300* d : { native.get(), m_driver.get() }) {
        ASSERT_TRUE(d->Connect()) << d->ErrorString().toStdString();
        ASSERT_TRUE(d->StartDocument()) << d->ErrorString().toStdString();
        EXPECT_FALSE(d->ZReport());
        texts << d->ErrorString();
        ASSERT_TRUE(d->CancelDocument()) << d->ErrorString().toStdString();
        ASSERT_TRUE(d->DisConnect());
    }
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_TRUE(texts[1].endsWith(QStringLiteral("\r\nCode = -11"))) << texts[1].toStdString();
    EXPECT_EQ(count(m_printer->journalText(), QStringLiteral("Z RAPORU")), 0);
}

TEST_P(BridgeDriver, AnInjectedRefusalKeepsItsTurkishReason)
{
    ASSERT_TRUE(m_driver->Connect()) << m_driver->ErrorString().toStdString();
    m_printer->failCommand(sdk::Command::PrintXReport, 21, QStringLiteral("Kağıt bitti: ŞERİT"));
    EXPECT_FALSE(m_driver->XReport());
    EXPECT_EQ(m_driver->ErrorString(), QStringLiteral("Kağıt bitti: ŞERİT\r\nCode = -11"));
    EXPECT_EQ(count(m_printer->journalText(), QStringLiteral("X RAPORU")), 0);
}

TEST_P(BridgeDriver, ATerminalThePrinterRefusesConnectsFalseWithoutAnError)
{
    m_driver->setDeviceID(QStringLiteral("NOT-THIS-ONE"));
    EXPECT_FALSE(m_driver->Connect());
    EXPECT_TRUE(m_driver->ErrorString().isEmpty()) << m_driver->ErrorString().toStdString();
    EXPECT_FALSE(m_driver->Connected());
}

INSTANTIATE_TEST_SUITE_P(Links, BridgeDriver,
    ::testing::Values(LinkCase { "Tcp", Link::Tcp }, LinkCase { "Pty", Link::Serial }),
    [](const auto& info) { return std::string(info.param.label); });
