// Exactly once, measured: receipts printed through the SDK while the line drops, damages,
// garbles or cuts replies (the fault lane), and while the printer is killed and started again
// on the same files (the kill lanes, over TCP and serial). Every receipt carries a name of its own,
// so the journal tells which ones printed. A receipt reported as failed that printed is a false
// failure; one that printed twice is a duplicate; both must never happen. ErrOutcomeUnknown ("may
// have printed") is neither, and is counted apart.
//
// The counts are small by default; NIVRA_LANE_RECEIPTS raises them for a long local run.
#include "rig.h"

#include "emulator/virtualprinter.h"

#include "emulator/state.h"

#include "sdk/compactprinter.h"
#include "sdk/contract.h"
#include "sdk/links.h"
#include "sdk/sale.h"
#include "sdk/sdkerror.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

using namespace rel;

namespace {

int laneReceipts(int fallback)
{
    const int n = qEnvironmentVariableIntValue("NIVRA_LANE_RECEIPTS");
    return n > 0 ? n : fallback;
}

QString receiptJson(int id)
{
    return QStringLiteral(
        "{\"FiscalItems\": [{\"ID\": 2, \"Quantity\": 1.000, \"Price\": 12.5000, \"Name\": "
        "\"URUN-%1\", \"DeptID\": 2, \"Status\": 1, \"Adj\": null}], \"Payments\": [{\"Type\": "
        "0, \"Index\": 0, \"PaidTotal\": 20.00, \"viaByEFT\": false, \"SequenceNo\": 0}], "
        "\"FooterNotes\": null}")
        .arg(id);
}

// How often each receipt's name is in the journal.
QList<int> printedCounts(const QString& journal, int receipts)
{
    QList<int> counts(receipts, 0);
    static const QRegularExpression name(QStringLiteral("URUN-(\\d+)\\b"));
    for (auto it = name.globalMatch(journal); it.hasNext();) {
        const int id = it.next().captured(1).toInt();
        if (id >= 0 && id < receipts)
            ++counts[id];
    }
    return counts;
}

enum class Outcome { Printed, Failed, Unknown };

struct Tally {
    int printedOk = 0, falseFailures = 0, duplicates = 0, unknownPrinted = 0, unknownNotPrinted = 0,
        failedNotPrinted = 0;

    void add(Outcome o, int timesPrinted)
    {
        if (timesPrinted > 1)
            ++duplicates;
        switch (o) {
        case Outcome::Printed:
            // Acknowledged but not in the journal would be a lost receipt: count it as a
            // duplicate-class fault too (the test checks it apart below).
            printedOk += timesPrinted == 1;
            break;
        case Outcome::Failed:
            (timesPrinted > 0 ? falseFailures : failedNotPrinted)++;
            break;
        case Outcome::Unknown:
            (timesPrinted > 0 ? unknownPrinted : unknownNotPrinted)++;
            break;
        }
    }
};

std::unique_ptr<sdk::CommLink> openLink(Link kind, int port, const QString& pty, int timeoutMs)
{
    if (kind == Link::Tcp) {
        auto s = std::make_unique<sdk::Socket>(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
        s->setReceiveTimeout(timeoutMs);
        s->Connect(QStringLiteral("127.0.0.1"), port);
        return s;
    }
    auto p = std::make_unique<sdk::SerialPort>();
    p->setReadTimeout(timeoutMs);
    p->setPortName(pty);
    p->setBaudRate(115200);
    p->Open();
    return p;
}

sdk::DeviceInfo terminalInfo()
{
    sdk::DeviceInfo info;
    info.setIP(sdk::IPAddress::Parse(QStringLiteral("127.0.0.1")));
    info.setTerminalNo(QStringLiteral("FP300TEST01"));
    return info;
}

// One receipt: header, then the paid document; `before(step)` runs before each of the two. A
// document a failed attempt left open is voided first, as an operator's program would.
Outcome printReceipt(
    sdk::CompactPrinter& p, int id, QString* why,
    const std::function<void(int)>& before = [](int) {})
{
    try {
        if (p.GetPrinterStatus().section(QLatin1Char('|'), 3, 3) == QLatin1String("1"))
            p.VoidReceipt();
        before(0);
        p.PrintDocumentHeader();
        before(1);
        p.PrintJSONDocumentDeptOnly(receiptJson(id));
        return Outcome::Printed;
    } catch (const sdk::SdkError& e) {
        *why = e.message();
        return e.code() == sdk::ErrOutcomeUnknown ? Outcome::Unknown : Outcome::Failed;
    }
}

class ReliabilityLanes : public ::testing::TestWithParam<Link> { };

// Faults armed at random before each receipt: none, or one or two replies dropped, damaged,
// preceded by garbage, or cut off with the link.
TEST_P(ReliabilityLanes, FaultLanePrintsEveryReceiptOnce)
{
    emulator::ServerOptions options;
    options.pty = true;
    emulator::VirtualPrinterThread printer(options);
    const int receipts = laneReceipts(24);
    // Short reads keep a dropped reply cheap; what is late is repeated and answered from the
    // kept exchange, so a slow machine costs time, never a second print.
    const int timeoutMs = GetParam() == Link::Tcp ? 400 : 300;
    QRandomGenerator rng(20261214);
    std::unique_ptr<sdk::CommLink> link;
    std::unique_ptr<sdk::CompactPrinter> p;
    QList<Outcome> outcomes;
    QStringList reasons;
    QElapsedTimer clock;
    clock.start();
    for (int id = 0; id < receipts; ++id) {
        if (!p || !p->IsConnected()) {
            printer.clearFaults();
            p.reset();
            link.reset(); // a serial port is opened by one holder at a time
            link = openLink(GetParam(), printer.port(), printer.ptyPath(), timeoutMs);
            p = std::make_unique<sdk::CompactPrinter>();
            ASSERT_TRUE(p->Connect(link.get(), terminalInfo()));
        }
        // The fault hits the header's reply or the document's (the one that completes the
        // receipt), once or twice in a row.
        const int step = int(rng.bounded(2));
        const int count = 1 + int(rng.bounded(2));
        const int kind = int(rng.bounded(5));
        auto arm = [&](int now) {
            if (now != step)
                return;
            switch (kind) {
            case 0:
                break;
            case 1:
                printer.dropNextReplies(count);
                break;
            case 2:
                printer.corruptNextReplies(count);
                break;
            case 3:
                printer.garbageBeforeNextReplies(count);
                break;
            case 4:
                printer.closeLinkOnNextRequests(count);
                break;
            }
        };
        QString why;
        outcomes.append(printReceipt(*p, id, &why, arm));
        if (outcomes.last() != Outcome::Printed)
            reasons.append(QStringLiteral("%1: %2").arg(id).arg(why));
    }
    printer.clearFaults();
    const QList<int> printed = printedCounts(printer.journalText(), receipts);
    Tally t;
    for (int id = 0; id < receipts; ++id)
        t.add(outcomes[id], printed[id]);
    std::printf("[ lane ] faults over %s: %d receipts in %lld ms: %d printed once and "
                "acknowledged, %d false failures, %d duplicates, %d unknown (printed), %d unknown "
                "(not printed), %d failed (not printed)\n",
        linkName(GetParam()), receipts, clock.elapsed(), t.printedOk, t.falseFailures, t.duplicates,
        t.unknownPrinted, t.unknownNotPrinted, t.failedNotPrinted);
    EXPECT_EQ(t.falseFailures, 0) << reasons.join(u'\n').toStdString();
    EXPECT_EQ(t.duplicates, 0);
    // Each armed fault leaves at least one clean attempt: every receipt prints and is known.
    EXPECT_EQ(t.printedOk, receipts) << reasons.join(u'\n').toStdString();
    EXPECT_EQ(printer.state().day.receipts, receipts);
}

INSTANTIATE_TEST_SUITE_P(Reliability, ReliabilityLanes, ::testing::Values(Link::Tcp, Link::Serial),
    [](const ::testing::TestParamInfo<Link>& i) { return std::string(linkName(i.param)); });

// The printer process is killed (SIGKILL) at random moments and started again at once on the
// same state, journal and port (and, over serial, with its pseudo-terminal linked to the same
// name), while one terminal prints receipts without pause.
void killLane(Link kind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QString journal = dir.filePath(QStringLiteral("journal.txt"));
    const int receipts = laneReceipts(60);
    const int kills = std::max(3, receipts / 20);
    const QStringList serial = kind == Link::Serial ? QStringList { QStringLiteral("--pty"),
        QStringLiteral("--pty-link"), dir.filePath(QStringLiteral("fp300")) }
                                                    : QStringList {};

    auto printer = std::make_unique<PrinterProcess>(state, journal, serial);
    QString error;
    ASSERT_TRUE(printer->start(&error)) << error.toStdString();
    const int port = printer->port();
    const QString ptyName = printer->ptyPath();
    const QStringList samePort
        = QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port) }
        + serial;
    // The driver's own read timeouts.
    const int timeoutMs = kind == Link::Tcp ? 4500 : 500;

    std::atomic<int> done { 0 };
    // While the printer is down its link name still leads to the dead pseudo-terminal, whose
    // number another program may take meanwhile: a fresh connection waits for the restart. (A
    // reopen inside the driver tells a replaced link from a stale one itself.)
    std::atomic<bool> restarting { false };
    QList<Outcome> outcomes(receipts, Outcome::Failed);
    QStringList reasons;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        std::unique_ptr<sdk::CommLink> link;
        std::unique_ptr<sdk::CompactPrinter> p;
        for (int id = 0; id < receipts; ++id) {
            QString why;
            try {
                if (!p || !p->IsConnected()) {
                    p.reset();
                    link.reset(); // a serial port is opened by one holder at a time
                    while (restarting)
                        QThread::msleep(2);
                    link = openLink(kind, port, ptyName, timeoutMs);
                    p = std::make_unique<sdk::CompactPrinter>();
                    if (!p->Connect(link.get(), terminalInfo()))
                        throw sdk::SdkError(sdk::ErrHandshake, QStringLiteral("refused"));
                }
                outcomes[id] = printReceipt(*p, id, &why);
            } catch (const sdk::SdkError& e) {
                // Connecting failed (the printer was down): nothing was sent for this receipt.
                why = e.message();
                outcomes[id] = Outcome::Failed;
                QThread::msleep(20);
            }
            if (outcomes[id] != Outcome::Printed)
                reasons.append(QStringLiteral("%1: %2").arg(id).arg(why));
            done = id + 1;
        }
    }));
    worker->start();
    QRandomGenerator rng(424242);
    QElapsedTimer clock;
    clock.start();
    for (int k = 0; k < kills && done < receipts; ++k) {
        // Wait for a few receipts, then kill at a random moment inside the next one.
        const int target = done + 2 + int(rng.bounded(3));
        while (done < target && done < receipts && !worker->isFinished())
            QThread::msleep(2);
        QThread::usleep(rng.bounded(20000));
        QString why;
        restarting = true;
        EXPECT_TRUE(printer->killHard(&why)) << why.toStdString();
        printer = std::make_unique<PrinterProcess>(state, journal, samePort);
        ASSERT_TRUE(printer->start(&error)) << error.toStdString();
        restarting = false;
    }
    worker->wait();
    const qint64 ms = clock.elapsed();
    EXPECT_TRUE(printer->stop(&error)) << error.toStdString();

    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<int> printed = printedCounts(QString::fromUtf8(f.readAll()), receipts);
    Tally t;
    for (int id = 0; id < receipts; ++id)
        t.add(outcomes[id], printed[id]);
    std::printf("[ lane ] kill over %s: %d receipts, %d kills, %lld ms: %d printed once and "
                "acknowledged, %d false failures, %d duplicates, %d unknown (printed), %d unknown "
                "(not printed), %d failed (not printed)\n",
        linkName(kind), receipts, kills, ms, t.printedOk, t.falseFailures, t.duplicates,
        t.unknownPrinted, t.unknownNotPrinted, t.failedNotPrinted);
    if (t.falseFailures > 0 || t.duplicates > 0) {
        // The state and journal are the evidence of what the printer did: kept.
        dir.setAutoRemove(false);
        std::printf("[ lane ] state and journal kept in %s\n", qPrintable(dir.path()));
    }
    EXPECT_EQ(t.falseFailures, 0) << reasons.join(u'\n').toStdString();
    EXPECT_EQ(t.duplicates, 0);
    // Every acknowledged receipt is in the journal.
    for (int id = 0; id < receipts; ++id) {
        if (outcomes[id] == Outcome::Printed) {
            EXPECT_EQ(printed[id], 1) << id;
        }
    }
}

TEST(ReliabilityKillLane, ReceiptsAcrossRestartsPrintOnce)
{
    killLane(Link::Tcp);
}

TEST(ReliabilityKillLane, ReceiptsAcrossRestartsPrintOnceOverSerial)
{
    killLane(Link::Serial);
}

// ---------------------------------------------------------------------------------------------
// The same lanes through the driver's typed receipt call (THuginFP300::printReceipt): it reads
// the printer's status, prints, and settles a lost answer from the printer's counters over a new
// link. What each call told its caller is held against the journal: told printed but missing, a
// duplicate, or told refused / not printed but printed must never happen; a mismatch neither;
// "unknown" is allowed, rarely.

using device::ReceiptOutcome;

using device::outcomeName;

// One line, 1.000 × 12.5000 at 8 %, paid 20.00 in cash: 7.50 change, 12.50 in the day's cash.
constexpr qint64 kSaleTotal = 1250;

sdk::sale::Sale namedSale(int id)
{
    sdk::sale::Sale s;
    s.lines = { { QStringLiteral("URUN-%1").arg(id), 1000, 125000, 8 } };
    s.cash = 2000;
    return s;
}

// The three calls a receipt makes, each with a hook before it, so that a fault can be armed for
// one of them.
enum Step { StatusQuery, Header, Document, Steps };
const char* const kStepNames[Steps] = { "status", "header", "document" };

class HookedPrinter : public sdk::CompactPrinter {
public:
    std::function<void(Step)> before;

    QString GetPrinterStatus() override
    {
        fire(StatusQuery);
        return sdk::CompactPrinter::GetPrinterStatus();
    }
    QString PrintDocumentHeader() override
    {
        fire(Header);
        return sdk::CompactPrinter::PrintDocumentHeader();
    }
    QString PrintJSONDocumentDeptOnly(const QString& json) override
    {
        fire(Document);
        return sdk::CompactPrinter::PrintJSONDocumentDeptOnly(json);
    }

private:
    void fire(Step s)
    {
        if (before)
            before(s);
    }
};

// The driver with the hooked printer and, when asked, a read timeout of the lane's choosing on
// every link it opens (its own Connect sets the driver's; the settlement reconnects through this
// one too).
class LaneDriver : public THuginFP300 {
public:
    explicit LaneDriver(int readTimeoutMs = 0)
        : LaneDriver(new HookedPrinter, readTimeoutMs)
    {
    }
    HookedPrinter& hooks() { return *m_hooks; }
    bool Connect() override
    {
        const bool ok = THuginFP300::Connect();
        if (m_readTimeoutMs > 0 && FSocket)
            FSocket->setReceiveTimeout(m_readTimeoutMs);
        if (m_readTimeoutMs > 0 && FComPort)
            FComPort->setReadTimeout(m_readTimeoutMs);
        return ok;
    }
    // Connected, over a session that still works.
    bool linkUp() const { return Fconnected && FCompactPrinter && FCompactPrinter->IsConnected(); }
    bool ensureConnected()
    {
        if (linkUp())
            return true;
        // Not DisConnect: it releases the printer object, and with it the hooks.
        Fconnected = false;
        return Connect();
    }

private:
    LaneDriver(HookedPrinter* hooks, int readTimeoutMs)
        : THuginFP300(std::unique_ptr<sdk::CompactPrinter>(hooks))
        , m_hooks(hooks)
        , m_readTimeoutMs(readTimeoutMs)
    {
    }
    HookedPrinter* m_hooks;
    int m_readTimeoutMs;
};

void aim(THuginFP300& d, Link kind, const QString& serial, int port, const QString& pty)
{
    d.setDeviceID(serial);
    d.setMotherBoardID(testsupport::kBoard);
    if (kind == Link::Tcp) {
        d.setConnectionType(pctTCPIP);
        d.setDeviceIPAddress(QStringLiteral("127.0.0.1"));
        d.setDeviceIPPort(port);
    } else {
        d.setConnectionType(pctSerial);
        d.setDeviceSerialPort(pty);
        d.setDeviceBaudRate(115200);
    }
}

struct TypedTally {
    int printedOk = 0, toldPrintedMissing = 0, duplicates = 0, falseFailures = 0, refused = 0,
        notPrinted = 0, unknownPrinted = 0, unknownNotPrinted = 0, mismatches = 0, settled = 0;
    // Documents found open before the next receipt (or at the end): after a call that said
    // what became of its receipt (a fault), and after an "unknown".
    int leftOpen = 0, leftOpenAfterUnknown = 0;
    int printedTimes = 0; // every print of a lane receipt in the journal

    void add(ReceiptOutcome o, bool wasSettled, int times)
    {
        printedTimes += times;
        settled += wasSettled;
        if (times > 1)
            ++duplicates;
        switch (o) {
        case ReceiptOutcome::Printed:
            if (times == 0)
                ++toldPrintedMissing;
            else if (times == 1)
                ++printedOk;
            break;
        case ReceiptOutcome::Refused:
        case ReceiptOutcome::NotPrinted:
            if (times > 0)
                ++falseFailures;
            else
                ++(o == ReceiptOutcome::Refused ? refused : notPrinted);
            break;
        case ReceiptOutcome::Mismatch:
            ++mismatches;
            break;
        case ReceiptOutcome::Unknown:
            ++(times > 0 ? unknownPrinted : unknownNotPrinted);
            break;
        }
    }
    int unknown() const { return unknownPrinted + unknownNotPrinted; }
    std::string counts() const
    {
        return QStringLiteral("%1 printed once and told so, %2 told printed but missing, %3 "
                              "duplicates, %4 false failures, %5 mismatches, %6 unknown "
                              "(%7 printed, %8 not), %9 not printed and told so, %10 refused; %11 "
                              "settled from the counters; documents left open: %12 after a told "
                              "outcome, %13 after unknown")
            .arg(printedOk)
            .arg(toldPrintedMissing)
            .arg(duplicates)
            .arg(falseFailures)
            .arg(mismatches)
            .arg(unknown())
            .arg(unknownPrinted)
            .arg(unknownNotPrinted)
            .arg(notPrinted)
            .arg(refused)
            .arg(settled)
            .arg(leftOpen)
            .arg(leftOpenAfterUnknown)
            .toStdString();
    }
};

// A document the previous call left open is counted, then voided as an operator's program would,
// so the next receipt is not refused for it. False when the printer could not be asked.
bool voidLeftOver(LaneDriver& d, ReceiptOutcome previous, TypedTally& t, QString* why = nullptr)
{
    try {
        const sdk::PrinterStatus s = d.printerStatus();
        if (!s.open)
            return true;
        ++(previous == ReceiptOutcome::Unknown ? t.leftOpenAfterUnknown : t.leftOpen);
        if (d.CancelDocument())
            return true;
        if (why)
            *why = QStringLiteral("document %1 open, not voided: %2")
                       .arg(s.openDocument)
                       .arg(d.ErrorString());
    } catch (const std::exception& e) {
        if (why)
            *why = QString::fromUtf8(e.what());
    }
    return false;
}

// What became of one receipt, for the report of anything but a clean print.
QString told(int id, const device::ReceiptResult& r, const QString& fault)
{
    return QStringLiteral("URUN-%1 [%2]: %3%4 (document %5, code %6): %7")
        .arg(id)
        .arg(fault, QLatin1String(outcomeName(r.outcome)),
            r.settled ? QStringLiteral(" settled") : QString())
        .arg(r.expectedDocument)
        .arg(r.errorCode)
        .arg(r.message);
}

void checkDay(const emulator::DeviceState& st, const TypedTally& t)
{
    EXPECT_FALSE(st.document.has_value()) << "document " << st.document->number << " open";
    EXPECT_EQ(st.day.receipts, t.printedTimes);
    EXPECT_EQ(st.day.gross(), t.printedTimes * kSaleTotal);
    EXPECT_EQ(st.day.cash, t.printedTimes * kSaleTotal);
    EXPECT_EQ(st.day.card, 0);
}

void expectTruth(const TypedTally& t, const QStringList& reasons)
{
    const std::string why = reasons.join(u'\n').toStdString();
    EXPECT_EQ(t.toldPrintedMissing, 0) << why;
    EXPECT_EQ(t.duplicates, 0) << why;
    EXPECT_EQ(t.falseFailures, 0) << why;
    EXPECT_EQ(t.mismatches, 0) << why;
    EXPECT_EQ(t.leftOpen, 0) << why;
}

class ReliabilityTypedLanes : public ::testing::TestWithParam<Link> { };

// As the fault lane above, through the typed call, with the fault armed for one of its three
// calls: the status query it starts with, the header or the document.
TEST_P(ReliabilityTypedLanes, FaultLaneTellsWhatPrinted)
{
    emulator::ServerOptions options;
    options.pty = true;
    emulator::VirtualPrinterThread printer(options);
    const int receipts = laneReceipts(16);
    // Short reads keep a dropped reply cheap, as in the SDK's fault lane; the driver's own are
    // 4.5 s over TCP.
    LaneDriver d(GetParam() == Link::Tcp ? 400 : 300);
    aim(d, GetParam(), printer.serialNumber(), printer.port(), printer.ptyPath());
    QRandomGenerator rng(20261215);
    const char* const kinds[] = { "none", "drop", "corrupt", "garbage", "cut" };
    TypedTally t;
    QStringList reasons;
    ReceiptOutcome previous = ReceiptOutcome::Printed;
    QList<device::ReceiptResult> results;
    QStringList faults;
    QElapsedTimer clock;
    clock.start();
    for (int id = 0; id < receipts; ++id) {
        printer.clearFaults();
        ASSERT_TRUE(d.ensureConnected()) << d.ErrorString().toStdString();
        ASSERT_TRUE(voidLeftOver(d, previous, t)) << id;
        const Step step = Step(rng.bounded(int(Steps)));
        const int count = 1 + int(rng.bounded(2));
        const int kind = int(rng.bounded(5));
        bool armed = false;
        d.hooks().before = [&](Step now) {
            if (armed || now != step)
                return;
            armed = true;
            switch (kind) {
            case 1:
                printer.dropNextReplies(count);
                break;
            case 2:
                printer.corruptNextReplies(count);
                break;
            case 3:
                printer.garbageBeforeNextReplies(count);
                break;
            case 4:
                printer.closeLinkOnNextRequests(count);
                break;
            }
        };
        results.append(d.printReceipt(namedSale(id)));
        d.hooks().before = nullptr;
        faults.append(QStringLiteral("%1 %2 ×%3 on the %4")
                          .arg(linkName(GetParam()), QLatin1String(kinds[kind]))
                          .arg(count)
                          .arg(QLatin1String(kStepNames[step])));
        previous = results.last().outcome;
    }
    printer.clearFaults();
    ASSERT_TRUE(d.ensureConnected()) << d.ErrorString().toStdString();
    ASSERT_TRUE(voidLeftOver(d, previous, t));
    const qint64 ms = clock.elapsed();

    const QList<int> printed = printedCounts(printer.journalText(), receipts);
    for (int id = 0; id < receipts; ++id) {
        const auto& r = results[id];
        t.add(r.outcome, r.settled, printed[id]);
        if (r.outcome != ReceiptOutcome::Printed || printed[id] != 1)
            reasons.append(told(id, r, faults[id])
                + QStringLiteral(" — in the journal %1 times").arg(printed[id]));
        if (r.outcome == ReceiptOutcome::Unknown || r.outcome == ReceiptOutcome::Mismatch)
            std::printf("[ lane ] %s\n", qPrintable(reasons.last()));
    }
    std::printf("[ lane ] typed call, faults over %s: %d receipts in %lld ms: %s\n",
        linkName(GetParam()), receipts, ms, t.counts().c_str());
    expectTruth(t, reasons);
    EXPECT_LE(t.unknown(), std::max(1, receipts * 5 / 10000)) << reasons.join(u'\n').toStdString();
    checkDay(printer.state(), t);
}

INSTANTIATE_TEST_SUITE_P(Reliability, ReliabilityTypedLanes,
    ::testing::Values(Link::Tcp, Link::Serial),
    [](const ::testing::TestParamInfo<Link>& i) { return std::string(linkName(i.param)); });

// As the kill lanes above, through the typed call with its default settling time (10 s). Restarted
// at once, the printer is back before the link's own reopen gives up, and the SDK resumes the
// conversation by itself. Restarted late (`downMs`, longer than the reopen's wait of about one
// read timeout), the call gets the lost answer and must settle it from the printer's counters,
// which it can within its 10 s: a receipt whose answer the kill took is settled, not unknown.
struct KillPlan {
    int receipts = 60;
    int downMs = 0; // how long the printer stays down after each kill
    int readTimeoutMs = 0; // 0: the driver's own
};

void typedKillLane(Link kind, KillPlan plan = {})
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QString journal = dir.filePath(QStringLiteral("journal.txt"));
    const int receipts = laneReceipts(plan.receipts);
    const int kills = std::max(3, receipts / 20);
    const QString ptyLink = dir.filePath(QStringLiteral("fp300"));
    const QStringList serial = kind == Link::Serial
        ? QStringList { QStringLiteral("--pty"), QStringLiteral("--pty-link"), ptyLink }
        : QStringList {};

    auto printer = std::make_unique<PrinterProcess>(state, journal, serial);
    QString error;
    ASSERT_TRUE(printer->start(&error)) << error.toStdString();
    const int port = printer->port();
    const QStringList samePort
        = QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port) }
        + serial;

    std::atomic<int> done { 0 };
    // A fresh connection between receipts waits for the restart (see killLane); the settlement
    // inside the call does not, it retries until the printer is back.
    std::atomic<bool> restarting { false };
    std::atomic<bool> stuck { false };
    QString stuckWhy;
    QList<device::ReceiptResult> results(receipts);
    TypedTally t;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        LaneDriver d(plan.readTimeoutMs);
        aim(d, kind, testsupport::kSerial, port, ptyLink);
        ReceiptOutcome previous = ReceiptOutcome::Printed;
        auto ready = [&](bool always = false) {
            QElapsedTimer waited;
            waited.start();
            for (;;) {
                while (restarting)
                    QThread::msleep(2);
                // Asked only after a receipt that did not print, so that the kills fall inside
                // the receipts' own calls; the end state shows any other document left open.
                if (!d.ensureConnected())
                    stuckWhy = QStringLiteral("connect: ") + d.ErrorString();
                else if ((!always && previous == ReceiptOutcome::Printed)
                    || voidLeftOver(d, previous, t, &stuckWhy))
                    return true;
                if (waited.elapsed() > 30'000) {
                    stuckWhy = QStringLiteral("after URUN-%1 (%2): %3")
                                   .arg(done)
                                   .arg(QLatin1String(outcomeName(previous)), stuckWhy);
                    return false;
                }
                QThread::msleep(20);
            }
        };
        for (int id = 0; id < receipts; ++id) {
            if (!ready()) {
                stuck = true;
                break;
            }
            results[id] = d.printReceipt(namedSale(id));
            previous = results[id].outcome;
            done = id + 1;
        }
        if (!stuck && !ready(true))
            stuck = true;
    }));
    worker->start();
    QRandomGenerator rng(424243);
    QElapsedTimer clock;
    clock.start();
    int killed = 0;
    for (; killed < kills && done < receipts && !worker->isFinished(); ++killed) {
        const int target = done + 2 + int(rng.bounded(3));
        while (done < target && done < receipts && !worker->isFinished())
            QThread::msleep(2);
        QThread::usleep(rng.bounded(20000));
        QString why;
        restarting = true;
        EXPECT_TRUE(printer->killHard(&why)) << why.toStdString();
        if (plan.downMs > 0)
            QThread::msleep(plan.downMs);
        printer = std::make_unique<PrinterProcess>(state, journal, samePort);
        if (!printer->start(&error)) {
            // The state and journal it would not start on are the evidence: kept.
            dir.setAutoRemove(false);
            restarting = false;
            worker->wait();
            FAIL() << "restart after kill " << killed + 1 << " (" << done << " receipts done) in "
                   << qPrintable(dir.path()) << ": " << error.toStdString();
        }
        restarting = false;
    }
    worker->wait();
    const qint64 ms = clock.elapsed();
    ASSERT_FALSE(stuck) << "the printer could not be reached again for 30 s, "
                        << stuckWhy.toStdString();
    EXPECT_TRUE(printer->stop(&error)) << error.toStdString();

    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<int> printed = printedCounts(QString::fromUtf8(f.readAll()), receipts);
    QStringList reasons;
    for (int id = 0; id < receipts; ++id) {
        const auto& r = results[id];
        t.add(r.outcome, r.settled, printed[id]);
        if (r.outcome != ReceiptOutcome::Printed || printed[id] != 1)
            reasons.append(told(id, r, QStringLiteral("kill"))
                + QStringLiteral(" — in the journal %1 times").arg(printed[id]));
        if (r.outcome == ReceiptOutcome::Unknown || r.outcome == ReceiptOutcome::Mismatch)
            std::printf("[ lane ] %s\n", qPrintable(reasons.last()));
    }
    std::printf(
        "[ lane ] typed call, kill over %s, down %d ms: %d receipts, %d kills, %lld ms: %s\n",
        linkName(kind), plan.downMs, receipts, killed, ms, t.counts().c_str());
    if (t.toldPrintedMissing + t.duplicates + t.falseFailures + t.mismatches + t.leftOpen > 0) {
        dir.setAutoRemove(false); // the evidence, as in killLane
        std::printf("[ lane ] state and journal kept in %s\n", qPrintable(dir.path()));
    }
    expectTruth(t, reasons);
    EXPECT_LE(t.unknown(), std::max(1, killed / 100)) << reasons.join(u'\n').toStdString();
    QString why;
    const auto st = emulator::loadStateFile(state, &why);
    ASSERT_TRUE(st.has_value()) << why.toStdString();
    checkDay(*st, t);
}

TEST(ReliabilityTypedKillLane, ReceiptsAcrossRestartsToldTruly)
{
    typedKillLane(Link::Tcp);
}

TEST(ReliabilityTypedKillLane, ReceiptsAcrossRestartsToldTrulyOverSerial)
{
    typedKillLane(Link::Serial);
}

// Down for three read timeouts (the driver's 500 ms over serial; over TCP 500 ms instead of the
// driver's 4.5 s, to keep each outage short).
TEST(ReliabilityTypedKillLane, LateRestartsSettledFromTheCounters)
{
    typedKillLane(Link::Tcp, { .receipts = 20, .downMs = 1500, .readTimeoutMs = 500 });
}

TEST(ReliabilityTypedKillLane, LateRestartsSettledFromTheCountersOverSerial)
{
    typedKillLane(Link::Serial, { .receipts = 20, .downMs = 1500 });
}

} // namespace
