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

#include "sdk/compactprinter.h"
#include "sdk/links.h"
#include "sdk/sdkerror.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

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

} // namespace
