// The typed receipt call against the virtual printer: a sale the printer would refuse costs no
// document, a receipt is reported printed only when it closed with the sale's total, and an
// answer lost on the way is settled from the printer's counters over a new link.
#include "device/YNOKC.h"
#include "tests/support/drivers.h"

#include "emulator/virtualprinter.h"
#include "sdk/compactprinter.h"
#include "sdk/contract.h"
#include "sdk/sdkerror.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

using device::ReceiptOutcome;
using testsupport::Link;

namespace {

// Where an answer is lost: the call runs on the printer (or not) and the caller sees the link
// fail as the session reports it when it cannot tell.
enum class Loss {
    None,
    HeaderNotSent, // the header never reaches the printer
    DocumentNotSent, // the header opened the document; the document never arrives
    DocumentAnswer, // the document printed; its answer is lost
    VoidAnswer, // the void ran; its answer is lost
};

// The real printer's calls, with one answer lost and, for the tests that need it, the document
// or its answer altered on the way.
class LossyPrinter : public sdk::CompactPrinter {
public:
    Loss loss = Loss::None;
    std::function<QString(const QString&)> alterDocument;
    std::function<QString(const QString&)> alterAnswer;
    int headers = 0;

    QString PrintDocumentHeader() override
    {
        ++headers;
        if (take(Loss::HeaderNotSent))
            lost();
        return sdk::CompactPrinter::PrintDocumentHeader();
    }
    QString PrintJSONDocumentDeptOnly(const QString& json) override
    {
        if (take(Loss::DocumentNotSent))
            lost();
        QString answer = sdk::CompactPrinter::PrintJSONDocumentDeptOnly(
            alterDocument ? alterDocument(json) : json);
        if (take(Loss::DocumentAnswer))
            lost();
        return alterAnswer ? alterAnswer(answer) : answer;
    }
    QString VoidReceipt() override
    {
        QString answer = sdk::CompactPrinter::VoidReceipt();
        if (take(Loss::VoidAnswer))
            lost();
        return answer;
    }

private:
    bool take(Loss l)
    {
        if (loss != l)
            return false;
        loss = Loss::None; // once: the settlement's own calls go through
        return true;
    }
    [[noreturn]] static void lost()
    {
        throw sdk::SdkError(sdk::ErrOutcomeUnknown,
            sdk::outcomeUnknownText()
                + QStringLiteral(": the printer no longer knows the conversation"));
    }
};

struct Rig {
    explicit Rig(Link link = Link::Tcp)
        : printer(options(link))
    {
        auto p = std::make_unique<LossyPrinter>();
        lossy = p.get();
        driver = std::make_unique<THuginFP300>(std::move(p));
        const auto made = testsupport::makeDriver(printer, link);
        driver->setDeviceID(made->DeviceID());
        driver->setMotherBoardID(made->MotherBoardID());
        driver->setConnectionType(made->ConnectionType());
        driver->setDeviceIPAddress(made->DeviceIPAddress());
        driver->setDeviceIPPort(made->DeviceIPPort());
        driver->setDeviceSerialPort(made->DeviceSerialPort());
        driver->setDeviceBaudRate(made->DeviceBaudRate());
        EXPECT_TRUE(driver->Connect()) << driver->ErrorString().toStdString();
    }
    static emulator::ServerOptions options(Link link)
    {
        emulator::ServerOptions o;
        o.pty = link == Link::Serial;
        return o;
    }
    int count(const QString& what) const { return int(printer.journalText().count(what)); }

    emulator::VirtualPrinterThread printer;
    LossyPrinter* lossy = nullptr;
    std::unique_ptr<THuginFP300> driver;
};

sdk::sale::Sale breadAndWater()
{
    sdk::sale::Sale s;
    s.lines
        = { { QStringLiteral("EKMEK"), 2000, 75000, 8 }, { QStringLiteral("SU"), 1000, 50000, 0 } };
    s.cash = 2000; // 15.00 + 5.00
    return s;
}

using device::outcomeName;

} // namespace

TEST(DeviceReceiptCall, PrintsAndTellsThePrintersNumbers)
{
    Rig rig;
    const auto r = rig.driver->printReceipt(breadAndWater());
    ASSERT_STREQ(outcomeName(r.outcome), "Printed") << r.message.toStdString();
    EXPECT_EQ(r.document, 1);
    EXPECT_EQ(r.zNumber, 1);
    EXPECT_EQ(r.total, 2000);
    EXPECT_EQ(r.paid, 2000);
    EXPECT_TRUE(r.closed);
    EXPECT_FALSE(r.settled);
    EXPECT_EQ(rig.count(QStringLiteral("BELGE TAMAMLANDI NO:1")), 1);
    EXPECT_EQ(rig.printer.state().day.receipts, 1);
}

// What the printer would refuse is refused before the header: no document is opened, so
// nothing has to be voided, however often the caller tries.
TEST(DeviceReceiptCall, ARefusalOpensNoDocument)
{
    Rig rig;
    const struct {
        const char* what;
        sdk::sale::Line line;
        int faultLine;
        sdk::sale::Field field;
    } cases[] = {
        { "rounds to 0.00", { QStringLiteral("SAKIZ"), 1, 1, 8 }, 1, sdk::sale::Field::Price },
        { "rate not on the printer", { QStringLiteral("İLAÇ"), 1000, 10000, 7 }, 1,
            sdk::sale::Field::Vat },
        // Nine rates, eight departments: 25 % has no department to sell in.
        { "rate without a department", { QStringLiteral("KOLONYA"), 1000, 10000, 25 }, 1,
            sdk::sale::Field::Vat },
        { "format character", { QStringLiteral("SU") + QChar(0x202E), 1000, 10000, 8 }, 1,
            sdk::sale::Field::Name },
        { "name past the roll", { QString(22, QChar(u'A')), 1000, 10000, 8 }, 1,
            sdk::sale::Field::Name },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sdk::sale::Sale s = breadAndWater();
        s.lines.append(c.line);
        s.cash = 100000;
        const auto r = rig.driver->printReceipt(s);
        EXPECT_STREQ(outcomeName(r.outcome), "Refused") << r.message.toStdString();
        EXPECT_EQ(r.faultLine, 2);
        EXPECT_EQ(int(r.faultField), int(c.field));
        EXPECT_EQ(sdk::consequenceOf(r.errorCode), sdk::Consequence::Refused) << r.errorCode;
    }
    EXPECT_EQ(rig.lossy->headers, 0);
    const emulator::DeviceState st = rig.printer.state();
    EXPECT_EQ(st.lastDocument, 0);
    EXPECT_EQ(st.day.voids, 0);
}

TEST(DeviceReceiptCall, AnOpenDocumentIsRefusedWithoutAHeader)
{
    Rig rig;
    ASSERT_TRUE(rig.driver->StartDocument());
    const auto r = rig.driver->printReceipt(breadAndWater());
    EXPECT_STREQ(outcomeName(r.outcome), "Refused");
    EXPECT_EQ(r.errorCode, sdk::printer::ErrDocumentOpen);
    EXPECT_EQ(rig.lossy->headers, 1); // StartDocument's own
    EXPECT_TRUE(r.message.contains(QStringLiteral("belge 1"))) << r.message.toStdString();
}

// The printer refuses the document after the header opened it: the call voids it, and says so.
TEST(DeviceReceiptCall, ADocumentThePrinterRefusesIsVoided)
{
    for (const bool voidAnswerLost : { false, true }) {
        SCOPED_TRACE(voidAnswerLost ? "void's answer lost" : "void answered");
        Rig rig;
        rig.printer.failCommand(
            sdk::Command::PrintJSONDocumentDeptOnly, 21, QStringLiteral("Kağıt bitti"));
        if (voidAnswerLost)
            rig.lossy->loss = Loss::VoidAnswer;
        int toldBefore = 0;
        bool openWhenTold = false;
        device::ReceiptOptions o;
        o.beforeVoid = [&](int document) {
            toldBefore = document;
            openWhenTold = rig.printer.state().document.has_value();
        };
        const auto r = rig.driver->printReceipt(breadAndWater(), o);
        EXPECT_STREQ(outcomeName(r.outcome), "Refused") << r.message.toStdString();
        EXPECT_TRUE(r.message.contains(QStringLiteral("Kağıt bitti"))) << r.message.toStdString();
        EXPECT_EQ(r.voidedDocument, 1);
        EXPECT_EQ(toldBefore, 1);
        EXPECT_TRUE(openWhenTold);
        EXPECT_EQ(rig.count(QStringLiteral("BELGE İPTAL NO:1")), 1);
        EXPECT_FALSE(rig.printer.state().document.has_value());
    }
}

// A lost answer is settled from the counters: each place the answer can be lost, and what the
// caller is told, against what the journal shows.
TEST(DeviceReceiptCall, ALostAnswerIsSettledFromTheCounters)
{
    const struct {
        const char* what;
        Loss loss;
        const char* outcome;
        int receipts; // receipts on the journal
        int voids;
    } cases[] = {
        { "header never sent", Loss::HeaderNotSent, "NotPrinted", 0, 0 },
        { "document never sent", Loss::DocumentNotSent, "NotPrinted", 0, 1 },
        { "document printed, answer lost", Loss::DocumentAnswer, "Printed", 1, 0 },
    };
    for (const Link link : { Link::Tcp, Link::Serial })
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(testsupport::linkName(link)) + ": " + c.what);
            Rig rig(link);
            rig.lossy->loss = c.loss;
            int toldBefore = 0;
            device::ReceiptOptions o;
            o.beforeVoid = [&](int document) { toldBefore = document; };
            const auto r = rig.driver->printReceipt(breadAndWater(), o);
            EXPECT_STREQ(outcomeName(r.outcome), c.outcome) << r.message.toStdString();
            EXPECT_TRUE(r.settled);
            EXPECT_EQ(rig.printer.state().day.receipts, c.receipts);
            EXPECT_EQ(rig.count(QStringLiteral(">>> BELGE İPTAL NO:")), c.voids);
            EXPECT_EQ(toldBefore, c.voids ? 1 : 0);
            EXPECT_EQ(r.voidedDocument, c.voids ? 1 : 0);
            if (r.printed()) {
                EXPECT_EQ(r.document, 1);
                EXPECT_EQ(r.total, 2000);
            }
            EXPECT_FALSE(rig.printer.state().document.has_value());
            // The driver goes on over its new link.
            const auto next = rig.driver->printReceipt(breadAndWater());
            EXPECT_STREQ(outcomeName(next.outcome), "Printed") << next.message.toStdString();
        }
}

// Nothing to ask once the printer is gone: "may have printed", with the document to look for.
TEST(DeviceReceiptCall, APrinterThatStaysAwayLeavesItUnknownAndSaysWhatToCheck)
{
    Rig rig;
    rig.lossy->loss = Loss::DocumentAnswer;
    device::ReceiptOptions o;
    o.settleMs = 300;
    // The document prints and its answer is lost; the settlement's reconnects find nobody.
    rig.driver->setDeviceIPPort(1);
    const auto r = rig.driver->printReceipt(breadAndWater(), o);
    EXPECT_STREQ(outcomeName(r.outcome), "Unknown") << r.message.toStdString();
    EXPECT_TRUE(r.settleLater);
    EXPECT_EQ(r.errorCode, sdk::ErrOutcomeUnknown);
    EXPECT_EQ(r.expectedDocument, 1);
    EXPECT_EQ(r.expectedTotal, 2000);
    EXPECT_TRUE(r.message.startsWith(sdk::outcomeUnknownText())) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains(QStringLiteral("belge 1"))) << r.message.toStdString();
}

// A receipt the printer left open is no sale, even though every call returned: it is voided,
// and the caller is told it did not print.
TEST(DeviceReceiptCall, AReceiptLeftOpenIsVoidedNotReportedPrinted)
{
    Rig rig;
    // The payments go missing on the way, so the printer keeps the document open.
    rig.lossy->alterDocument = [](const QString& json) {
        QString j = json;
        j.replace(QRegularExpression(QStringLiteral("\"Payments\": \\[.*\\], \\r\\n"),
                      QRegularExpression::DotMatchesEverythingOption),
            QString());
        return j;
    };
    const auto r = rig.driver->printReceipt(breadAndWater());
    EXPECT_STREQ(outcomeName(r.outcome), "NotPrinted") << r.message.toStdString();
    EXPECT_EQ(r.voidedDocument, 1);
    EXPECT_FALSE(r.closed);
    EXPECT_TRUE(r.message.contains(QStringLiteral("fişi kapatmadı"))) << r.message.toStdString();
    EXPECT_EQ(rig.printer.state().day.receipts, 0);
    EXPECT_EQ(rig.count(QStringLiteral("BELGE İPTAL NO:1")), 1);
    EXPECT_FALSE(rig.printer.state().document.has_value());
}

TEST(DeviceReceiptCall, AnotherTotalIsNotASuccess)
{
    Rig rig;
    rig.lossy->alterAnswer = [](const QString& a) {
        return QString(a).replace(QStringLiteral("|20.00|"), QStringLiteral("|19.99|"));
    };
    const auto r = rig.driver->printReceipt(breadAndWater());
    EXPECT_STREQ(outcomeName(r.outcome), "Mismatch") << r.message.toStdString();
    EXPECT_FALSE(r.printed());
    EXPECT_EQ(r.total, 1999);
    EXPECT_TRUE(r.message.contains(QStringLiteral("20.00"))) << r.message.toStdString();
}
