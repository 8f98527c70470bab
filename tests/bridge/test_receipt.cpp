// The typed receipt call through the bridge (our C# stand-in SDK on Mono) against the virtual
// printer, over TCP and its pseudo-terminal: the maker's SDK has no status query, so a receipt
// goes out without the printer's counters and a lost answer stays unknown. Then the fault lane:
// receipts printed while the printer drops, damages, garbles or cuts its replies, each with a
// name of its own so the journal tells which printed; none may print twice and none may be
// reported printed that the journal does not hold once.
//
// The lane is small by default; NIVRA_LANE_RECEIPTS raises it for a long local run.
#include "bridgeenv.h"

#include "device/YNOKC.h"
#include "device/connection.h"
#include "emulator/virtualprinter.h"
#include "sdk/bridge/printerfactory.h"
#include "sdk/contract.h"
#include "sdk/sdkerror.h"
#include "tests/support/drivers.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using device::ReceiptOutcome;
using testsupport::Link;

namespace {

// The bridge's printer with a hook before the header (step 0) and the document (step 1), so a
// fault can be armed for the reply of either; Connect shortens the link's read timeout first, so
// a dropped reply costs a fraction of a second instead of the driver's 4.5 s.
class ArmedPrinter : public sdk::CompactPrinter {
public:
    ArmedPrinter(std::unique_ptr<sdk::CompactPrinter> inner, int timeoutMs)
        : m_inner(std::move(inner))
        , m_timeoutMs(timeoutMs)
    {
    }
    std::function<void(int step)> before;

    bool Connect(sdk::CommLink* link, const sdk::DeviceInfo& info) override
    {
        if (auto* s = dynamic_cast<sdk::Socket*>(link))
            s->setReceiveTimeout(m_timeoutMs);
        if (auto* p = dynamic_cast<sdk::SerialPort*>(link))
            p->setReadTimeout(m_timeoutMs);
        return m_inner->Connect(link, info);
    }
    bool hasStatusQuery() const override { return m_inner->hasStatusQuery(); }
    QString GetVATRate(int i) override { return m_inner->GetVATRate(i); }
    QString GetDepartment(int d) override { return m_inner->GetDepartment(d); }
    QString GetLogo(int i) override { return m_inner->GetLogo(i); }
    QString GetPrinterStatus() override { return m_inner->GetPrinterStatus(); }
    QString PrintDocumentHeader() override
    {
        if (before)
            before(0);
        return m_inner->PrintDocumentHeader();
    }
    QString PrintJSONDocumentDeptOnly(const QString& json) override
    {
        if (before)
            before(1);
        return m_inner->PrintJSONDocumentDeptOnly(json);
    }
    QString VoidReceipt() override { return m_inner->VoidReceipt(); }

private:
    std::unique_ptr<sdk::CompactPrinter> m_inner;
    int m_timeoutMs;
};

emulator::ServerOptions optionsFor(Link link)
{
    emulator::ServerOptions o;
    o.pty = link == Link::Serial;
    return o;
}

struct Rig {
    explicit Rig(Link l)
        : link(l)
        , printer(optionsFor(l))
    {
    }
    // A new driver over a new bridge printer, connected; the one before is released first (a
    // serial port has one holder at a time).
    bool connect()
    {
        driver.reset();
        auto p = std::make_unique<ArmedPrinter>(
            sdk::makeCompactPrinter(sdk::Backend::Bridge, bridgetest::standin()),
            link == Link::Tcp ? 400 : 300);
        armed = p.get();
        driver = std::make_unique<THuginFP300>(std::move(p));
        const auto made = testsupport::makeDriver(printer, link);
        driver->setDeviceID(made->DeviceID());
        driver->setMotherBoardID(made->MotherBoardID());
        driver->setConnectionType(made->ConnectionType());
        driver->setDeviceIPAddress(made->DeviceIPAddress());
        driver->setDeviceIPPort(made->DeviceIPPort());
        driver->setDeviceSerialPort(made->DeviceSerialPort());
        driver->setDeviceBaudRate(made->DeviceBaudRate());
        return driver->Connect();
    }
    int count(const QString& what) const { return int(printer.journalText().count(what)); }

    Link link;
    emulator::VirtualPrinterThread printer;
    ArmedPrinter* armed = nullptr;
    std::unique_ptr<THuginFP300> driver;
};

sdk::sale::Sale breadAndWater(const QString& name = QStringLiteral("EKMEK"))
{
    sdk::sale::Sale s;
    s.lines = { { name, 2000, 75000, 8 }, { QStringLiteral("SU"), 1000, 50000, 0 } };
    s.cash = 2000; // 15.00 + 5.00
    return s;
}

using device::outcomeName;

const QString kCompleted = QStringLiteral("BELGE TAMAMLANDI NO:");
const QString kVoided = QStringLiteral("BELGE İPTAL NO:");

struct ReceiptCase {
    const char* label;
    std::function<void(sdk::sale::Sale&)> change; // the sale, before it is sent
    std::function<void(Rig&)> arrange; // before the call: faults armed, a document left open
    ReceiptOutcome outcome;
    int completed; // documents the journal completes after the call
    int voided;
    const char* says; // a part of the message, or "" when it must be empty
    int errorCode;
};

const ReceiptCase kReceiptCases[] = {
    { "Prints", nullptr, nullptr, ReceiptOutcome::Printed, 1, 0, "", 0 },
    // Checked against the printer's VAT table before anything goes out.
    { "ARateThePrinterLacksCostsNoDocument", [](sdk::sale::Sale& s) { s.lines[0].vat = 7; },
        nullptr, ReceiptOutcome::Refused, 0, 0, "KDV tablosunda yok",
        sdk::printer::ErrUndefinedDepartment },
    // A refusal after the header opened the document: voided, so it costs no receipt.
    { "ARefusedDocumentIsVoided", nullptr,
        [](Rig& r) {
            r.printer.failCommand(
                sdk::Command::PrintJSONDocumentDeptOnly, 21, QStringLiteral("Kağıt bitti"));
        },
        ReceiptOutcome::Refused, 0, 1, "Kağıt bitti", sdk::ErrPrinterRefused },
    // Without counters an open document shows only as the header's refusal.
    { "ADocumentLeftOpenRefusesTheHeader", nullptr,
        [](Rig& r) {
            ASSERT_TRUE(r.driver->StartDocument()) << r.driver->ErrorString().toStdString();
        },
        ReceiptOutcome::Refused, 0, 0, "", sdk::printer::ErrDocumentOpen },
    // The document printed, its answer never came: no status query can tell.
    { "ALostDocumentAnswerIsUnknown", nullptr,
        [](Rig& r) {
            r.armed->before = [&r](int step) {
                if (step == 1)
                    r.printer.dropNextReplies(1);
            };
        },
        ReceiptOutcome::Unknown, 1, 0, "durum sorgusu yok", sdk::ErrOutcomeUnknown },
    // The link cut on the header's answer: the header ran, the document never went.
    { "ALinkCutAtTheHeaderIsUnknown", nullptr,
        [](Rig& r) {
            r.armed->before = [&r](int step) {
                if (step == 0)
                    r.printer.closeLinkOnNextRequests(1);
            };
        },
        ReceiptOutcome::Unknown, 0, 0, "durum sorgusu yok", sdk::ErrOutcomeUnknown },
};

struct LinkCase {
    const char* label;
    Link link;
};
const LinkCase kLinks[] = { { "Tcp", Link::Tcp }, { "Pty", Link::Serial } };

} // namespace

class BridgeReceipt : public ::testing::TestWithParam<std::tuple<LinkCase, ReceiptCase>> { };

TEST_P(BridgeReceipt, TheTypedCallSaysWhatBecameOfTheReceipt)
{
    REQUIRE_BRIDGE();
    const auto& [link, c] = GetParam();
    Rig rig(link.link);
    if (link.link == Link::Serial) {
        ASSERT_FALSE(rig.printer.ptyPath().isEmpty());
    }
    ASSERT_TRUE(rig.connect()) << rig.driver->ErrorString().toStdString();
    EXPECT_FALSE(rig.driver->hasStatusQuery());
    sdk::sale::Sale sale = breadAndWater();
    if (c.change)
        c.change(sale);
    if (c.arrange)
        c.arrange(rig);
    const int lastBefore = rig.printer.state().lastDocument;

    const device::ReceiptResult r = rig.driver->printReceipt(sale);
    rig.printer.clearFaults();

    EXPECT_EQ(r.outcome, c.outcome) << outcomeName(r.outcome) << ": " << r.message.toStdString();
    EXPECT_EQ(r.errorCode, c.errorCode) << r.message.toStdString();
    if (*c.says) {
        EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.says))) << r.message.toStdString();
    } else if (c.outcome == ReceiptOutcome::Printed) {
        EXPECT_TRUE(r.message.isEmpty()) << r.message.toStdString();
    }
    EXPECT_EQ(rig.count(kCompleted), c.completed) << rig.printer.journalText().toStdString();
    EXPECT_EQ(rig.count(kVoided), c.voided) << rig.printer.journalText().toStdString();
    // Nothing to settle later: asking again cannot help without a status query.
    EXPECT_FALSE(r.settleLater);
    EXPECT_FALSE(r.settled);
    EXPECT_EQ(r.expectedDocument, 0);
    EXPECT_EQ(r.expectedTotal, 2000);
    if (c.outcome == ReceiptOutcome::Printed) {
        // The stand-in hands back the printer's document answer: its number and total hold.
        EXPECT_EQ(r.document, rig.printer.state().lastDocument);
        EXPECT_GT(r.document, lastBefore);
        EXPECT_EQ(r.total, 2000);
        EXPECT_TRUE(r.closed);
    }
    if (c.voided > 0)
        EXPECT_EQ(r.voidedDocument, rig.printer.state().lastDocument);
    else
        EXPECT_EQ(r.voidedDocument, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BridgeReceipt,
    ::testing::Combine(::testing::ValuesIn(kLinks), ::testing::ValuesIn(kReceiptCases)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
    });

// ---------------------------------------------------------------------------------------------
// The fault lane

namespace {

int laneReceipts(int fallback)
{
    const int n = qEnvironmentVariableIntValue("NIVRA_LANE_RECEIPTS");
    return n > 0 ? n : fallback;
}

// How often each receipt's name is in the journal.
QList<int> printedCounts(const QString& journal, int receipts)
{
    QList<int> counts(receipts, 0);
    static const QRegularExpression name(QStringLiteral("KOPRU-(\\d+)\\b"));
    for (auto it = name.globalMatch(journal); it.hasNext();) {
        const int id = it.next().captured(1).toInt();
        if (id >= 0 && id < receipts)
            ++counts[id];
    }
    return counts;
}

} // namespace

class BridgeFaultLane : public ::testing::TestWithParam<LinkCase> { };

TEST_P(BridgeFaultLane, NoReceiptPrintsTwiceAndNoneIsReportedPrintedThatDidNot)
{
    REQUIRE_BRIDGE();
    Rig rig(GetParam().link);
    const int receipts = laneReceipts(10);
    QRandomGenerator rng(20270115);
    QList<ReceiptOutcome> outcomes;
    QStringList reasons;
    bool fresh = false;
    for (int id = 0; id < receipts; ++id) {
        if (!fresh) {
            rig.printer.clearFaults();
            ASSERT_TRUE(rig.connect()) << rig.driver->ErrorString().toStdString();
            // A header whose answer was lost may have left its document open: the operator's
            // program voids it (the printer refuses when none is open).
            rig.driver->CancelDocument();
            fresh = true;
        }
        // None, or one or two replies dropped, damaged, preceded by garbage or cut with the
        // link, at the header's reply or the document's.
        const int step = int(rng.bounded(2));
        const int count = 1 + int(rng.bounded(2));
        const int kind = int(rng.bounded(5));
        rig.armed->before = [&, step, count, kind](int now) {
            if (now != step)
                return;
            switch (kind) {
            case 1:
                rig.printer.dropNextReplies(count);
                break;
            case 2:
                rig.printer.corruptNextReplies(count);
                break;
            case 3:
                rig.printer.garbageBeforeNextReplies(count);
                break;
            case 4:
                rig.printer.closeLinkOnNextRequests(count);
                break;
            default:
                break;
            }
        };
        const device::ReceiptResult r
            = rig.driver->printReceipt(breadAndWater(QStringLiteral("KOPRU-%1").arg(id)));
        rig.armed->before = nullptr;
        outcomes.append(r.outcome);
        if (r.outcome != ReceiptOutcome::Printed) {
            reasons.append(QStringLiteral("%1 %2: %3")
                               .arg(id)
                               .arg(QString::fromLatin1(outcomeName(r.outcome)), r.message));
            // The .NET link may be broken or its reader out of step: start over.
            fresh = false;
        }
    }
    rig.printer.clearFaults();

    const QList<int> printed = printedCounts(rig.printer.journalText(), receipts);
    int printedOk = 0, duplicates = 0, falseSuccesses = 0, falseFailures = 0, unknownPrinted = 0,
        unknownNotPrinted = 0, notPrinted = 0;
    for (int id = 0; id < receipts; ++id) {
        const int n = printed[id];
        if (n > 1)
            ++duplicates;
        switch (outcomes[id]) {
        case ReceiptOutcome::Printed:
            (n == 1 ? printedOk : falseSuccesses)++;
            break;
        case ReceiptOutcome::Unknown:
            (n > 0 ? unknownPrinted : unknownNotPrinted)++;
            break;
        case ReceiptOutcome::Mismatch:
        case ReceiptOutcome::Refused:
        case ReceiptOutcome::NotPrinted:
            (n > 0 ? falseFailures : notPrinted)++;
            break;
        }
    }
    std::printf("bridge fault lane (%s): %d receipts: %d printed, %d unknown and printed, %d "
                "unknown and not printed, %d not printed; %d duplicates, %d false successes, "
                "%d false failures\n",
        GetParam().label, receipts, printedOk, unknownPrinted, unknownNotPrinted, notPrinted,
        duplicates, falseSuccesses, falseFailures);
    const std::string why = reasons.join(QChar('\n')).toStdString();
    EXPECT_EQ(duplicates, 0) << why;
    EXPECT_EQ(falseSuccesses, 0) << why;
    EXPECT_EQ(falseFailures, 0) << why;
    EXPECT_EQ(printedOk + unknownPrinted + unknownNotPrinted + notPrinted, receipts) << why;
}

INSTANTIATE_TEST_SUITE_P(Links, BridgeFaultLane, ::testing::ValuesIn(kLinks),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// Choosing the backend

namespace {

struct ChoiceCase {
    const char* label;
    std::function<QString(const QTemporaryDir&)> sdkDir;
    bool holds; // holdsMakerSdk(sdkDir)
    bool bridge; // makePrinter makes the bridge's printer (no status query)
    const char* raises; // a part of makePrinter's error, or ""
};

void copyStandin(const QString& to, const QStringList& names)
{
    for (const QString& n : names)
        ASSERT_TRUE(QFile::copy(QDir(bridgetest::standin().assemblyDir).filePath(n + ".dll"),
            QDir(to).filePath(n + ".dll")))
            << n.toStdString();
}

const ChoiceCase kChoices[] = {
    { "NoFolderIsOurs", [](const QTemporaryDir&) { return QString(); }, false, false, "" },
    { "TheStandinFolderIsTheBridge",
        [](const QTemporaryDir&) { return bridgetest::standin().assemblyDir; }, true, true, "" },
    { "AnEmptyFolderHoldsNoSdk", [](const QTemporaryDir& t) { return t.path(); }, false, true,
        "Hugin.Common is missing" },
    // All three files are needed: the printer's own assembly alone is not the SDK.
    { "APartialFolderHoldsNoSdk",
        [](const QTemporaryDir& t) {
            copyStandin(t.path(), { QStringLiteral("Hugin.Common") });
            return t.path();
        },
        false, true, "Hugin.ExDevice.DiffieHellman is missing" },
};

} // namespace

class BackendChoice : public ::testing::TestWithParam<ChoiceCase> { };

TEST_P(BackendChoice, TheFolderChoosesThePrinterObject)
{
    REQUIRE_BRIDGE();
    const ChoiceCase& c = GetParam();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    device::ConnectionValues v;
    v.sdkDir = c.sdkDir(tmp);
    EXPECT_EQ(device::holdsMakerSdk(v.sdkDir), c.holds);
    if (*c.raises) {
        try {
            device::makePrinter(v);
            ADD_FAILURE() << "no error";
        } catch (const sdk::SdkError& e) {
            EXPECT_EQ(e.code(), sdk::ErrInvalidArgument);
            EXPECT_TRUE(e.description().contains(QString::fromUtf8(c.raises)))
                << e.description().toStdString();
        }
        return;
    }
    const auto p = device::makePrinter(v);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->hasStatusQuery(), !c.bridge);
    EXPECT_EQ(dynamic_cast<sdk::BridgePrinter*>(p.get()) != nullptr, c.bridge);
    const auto d = device::makeDriver(v, QStringLiteral("MB-1"));
    EXPECT_EQ(d->hasStatusQuery(), !c.bridge);
    EXPECT_EQ(d->MotherBoardID(), QStringLiteral("MB-1"));
}

INSTANTIATE_TEST_SUITE_P(Folders, BackendChoice, ::testing::ValuesIn(kChoices),
    [](const auto& info) { return std::string(info.param.label); });
