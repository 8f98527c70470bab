// The driver against the virtual printer, over TCP and over its pseudo-terminal: the operator
// window's commands in one sequence, checked on the printer's journal and state.
#include "device/YNOKC.h"
#include "tests/support/drivers.h"
#include "saledata.h"

#include "emulator/virtualprinter.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using testsupport::Link;

struct E2ECase {
    const char* label;
    Link link;
};

std::unique_ptr<THuginFP300> driverFor(const emulator::VirtualPrinterThread& printer, Link link)
{
    // A board identity with a Turkish letter: the terminal number is derived from it.
    return testsupport::makeDriver(printer, link, QStringLiteral("E2E-BOARD-Ş1"));
}

emulator::ServerOptions optionsFor(Link link)
{
    emulator::ServerOptions o;
    o.pty = link == Link::Serial;
    return o;
}

} // namespace

class DeviceEndToEnd : public ::testing::TestWithParam<E2ECase> { };

TEST_P(DeviceEndToEnd, WindowCommandsInSequence)
{
    const Link link = GetParam().link;
    emulator::VirtualPrinterThread printer(optionsFor(link));
    if (link == Link::Serial) {
        ASSERT_FALSE(printer.ptyPath().isEmpty());
    }
    auto fp = driverFor(printer, link);

    ASSERT_TRUE(fp->Connect()) << fp->ErrorString().toStdString();
    EXPECT_TRUE(fp->ErrorString().isEmpty());

    // "Bilgi gönder": departments and products from the printer's own VAT rates.
    ASSERT_TRUE(fp->SendData(nullptr, nullptr)) << fp->ErrorString().toStdString();
    EXPECT_EQ(printer.state().products.size(), 9);

    QString departments;
    ASSERT_TRUE(fp->KDVDepartmanlari(departments));
    EXPECT_TRUE(departments.startsWith(QStringLiteral("\r\n")));
    EXPECT_EQ(departments.count(QStringLiteral("\r\n")), 8);
    EXPECT_FALSE(departments.endsWith(QStringLiteral("\r\n")));
    for (const QString& line : departments.split(QStringLiteral("\r\n")).mid(1))
        EXPECT_TRUE(line.startsWith(QStringLiteral("0|1|"))) << line.toStdString();

    // "Fiş Test": the six sample rows, 20.00 cash and 9.00 card.
    auto rows = saleLines(sampleRows());
    ASSERT_TRUE(fp->FisKes(rows.get(), 20, 9));
    // What the printer printed so far is this one receipt: six lines, cash 20.00, card 9.00.
    const QString receipt = printer.journalText();
    EXPECT_EQ(receipt.count(QStringLiteral("BELGE TAMAMLANDI")), 1) << receipt.toStdString();
    for (const SaleLine& l : sampleRows()) {
        const QRegularExpression item(
            QStringLiteral("^%1 +\\S").arg(QRegularExpression::escape(l.name.toString())),
            QRegularExpression::MultilineOption);
        EXPECT_TRUE(receipt.contains(item)) << l.name.toString().toStdString();
    }
    const QRegularExpression cash(
        QStringLiteral("^NAKİT +\\*20\\.00$"), QRegularExpression::MultilineOption);
    const QRegularExpression card(
        QStringLiteral("^KREDİ KARTI +\\*9\\.00$"), QRegularExpression::MultilineOption);
    EXPECT_TRUE(receipt.contains(cash)) << receipt.toStdString();
    EXPECT_TRUE(receipt.contains(card)) << receipt.toStdString();

    ASSERT_TRUE(fp->XReport()) << fp->ErrorString().toStdString();

    // Logo lines: read the six, write new ones, read them back.
    QStringList logo;
    ASSERT_TRUE(fp->ReadLogoLines(logo));
    EXPECT_EQ(logo.size(), 6);
    QStringList newLogo;
    for (int i = 0; i < 6; ++i)
        newLogo.append(QStringLiteral("SATIR %1 ÇĞİÖŞÜ").arg(i));
    QStringList written = newLogo;
    ASSERT_TRUE(fp->WriteLogoLines(written));
    EXPECT_EQ(written.size(), 12);
    QStringList readBack;
    ASSERT_TRUE(fp->ReadLogoLines(readBack));
    EXPECT_EQ(readBack, newLogo);

    // "Belge Test": start, void, close, in the window's order.
    EXPECT_TRUE(fp->StartDocument()) << fp->ErrorString().toStdString();
    EXPECT_TRUE(fp->CancelDocument()) << fp->ErrorString().toStdString();
    const bool closed = fp->CloseDocument(); // nothing is left open to close
    EXPECT_FALSE(closed);
    EXPECT_TRUE(fp->ErrorString().contains(QStringLiteral("Code = ")))
        << fp->ErrorString().toStdString();

    ASSERT_TRUE(fp->ZReport()) << fp->ErrorString().toStdString();
    EXPECT_TRUE(fp->DisConnect());
    fp.reset();
    const QString journal = printer.journalText();
    EXPECT_TRUE(journal.contains(QStringLiteral("X RAPORU")));
    EXPECT_TRUE(journal.contains(QStringLiteral("BELGE İPTAL EDİLDİ")));
    EXPECT_TRUE(journal.contains(QStringLiteral("Z RAPORU")));
}

INSTANTIATE_TEST_SUITE_P(Device, DeviceEndToEnd,
    ::testing::Values(E2ECase { "Tcp", Link::Tcp }, E2ECase { "Serial", Link::Serial }),
    [](const auto& info) { return std::string(info.param.label); });
