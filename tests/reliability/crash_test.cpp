// The printer killed with SIGKILL in the middle of a burst of receipts, and started again on the
// same files, round after round: the state file always loads, every receipt the driver saw
// acknowledged is in it, and the journal holds exactly the receipts the state counts.
#include "rig.h"

#include "emulator/state.h"

#include "sdk/compactprinter.h"
#include "sdk/links.h"
#include "sdk/sdkerror.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace rel;

namespace {

const QString kReceipt = QStringLiteral(
    "{\"FiscalItems\": [{\"ID\": 2, \"Quantity\": 1.000, \"Price\": 12.5000, \"Name\": \"EKMEK\", "
    "\"DeptID\": 2, \"Status\": 1, \"Adj\": null}], \"Payments\": [{\"Type\": 0, \"Index\": 0, "
    "\"PaidTotal\": 20.00, \"viaByEFT\": false, \"SequenceNo\": 0}], \"FooterNotes\": null}");

// A printer connection over either link; the link must outlive the printer object.
struct Terminal {
    std::unique_ptr<sdk::CommLink> link;
    sdk::CompactPrinter printer;

    Terminal(Link kind, const PrinterProcess& process)
    {
        if (kind == Link::Tcp) {
            auto socket
                = std::make_unique<sdk::Socket>(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
            socket->setReceiveTimeout(4500);
            socket->Connect(QStringLiteral("127.0.0.1"), process.port());
            link = std::move(socket);
        } else {
            auto port = std::make_unique<sdk::SerialPort>();
            port->setReadTimeout(500);
            port->setPortName(process.ptyPath());
            port->setBaudRate(9600);
            port->Open();
            link = std::move(port);
        }
    }
    bool connect()
    {
        sdk::DeviceInfo info;
        info.setIP(sdk::IPAddress::Parse(QStringLiteral("127.0.0.1")));
        info.setTerminalNo(QStringLiteral("FP300TEST01"));
        return printer.Connect(link.get(), info);
    }
};

// Receipts acknowledged by the printer, counted as they come, so the killer knows when to act.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    int acknowledged = 0;
    bool ended = false;
};

// Prints receipts until the link fails; every completed receipt is counted.
void burst(Link kind, const PrinterProcess& process, Progress& progress)
{
    try {
        Terminal t(kind, process);
        if (t.connect()) {
            for (;;) {
                t.printer.PrintDocumentHeader();
                // Paid in full: the receipt completes with this call.
                t.printer.PrintJSONDocumentDeptOnly(kReceipt);
                std::lock_guard lock(progress.mutex);
                ++progress.acknowledged;
                progress.changed.notify_all();
            }
        }
    } catch (const sdk::SdkError&) {
        // The kill ends the burst.
    }
    std::lock_guard lock(progress.mutex);
    progress.ended = true;
    progress.changed.notify_all();
}

class ReliabilityCrash : public ::testing::TestWithParam<Link> { };

TEST_P(ReliabilityCrash, KilledDuringABurstLosesNothingAcknowledged)
{
    const QStringList options
        = GetParam() == Link::Serial ? QStringList { "--pty" } : QStringList {};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QString journal = dir.filePath(QStringLiteral("journal.txt"));

    int committed = 0; // receipts the state file holds after the last restart
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        PrinterProcess printer(state, journal, options);
        QString error;
        ASSERT_TRUE(printer.start(&error)) << error.toStdString();

        // Whatever the kill interrupted last round is either done or still open: close it
        // off so the burst can start receipts.
        {
            QString loadError;
            const auto s = emulator::loadStateFile(state, &loadError);
            ASSERT_TRUE(s.has_value()) << loadError.toStdString();
            if (s->document) {
                Terminal t(GetParam(), printer);
                ASSERT_TRUE(t.connect());
                t.printer.VoidReceipt();
            }
        }

        Progress progress;
        // A QThread, not a std::thread: the serial link's notifiers need one.
        std::unique_ptr<QThread> worker(
            QThread::create(burst, GetParam(), std::cref(printer), std::ref(progress)));
        worker->start();
        // Kill at a different point of the burst each round.
        const int target = 5 + round * 3;
        {
            std::unique_lock lock(progress.mutex);
            progress.changed.wait(
                lock, [&] { return progress.acknowledged >= target || progress.ended; });
        }
        // The printer must still be running here: had it crashed on its own, the kill would
        // pass for the crash.
        QString killError;
        EXPECT_TRUE(printer.killHard(&killError)) << killError.toStdString();
        worker->wait();
        const int acknowledged = progress.acknowledged;
        EXPECT_GE(acknowledged, target);

        QString loadError;
        const auto s = emulator::loadStateFile(state, &loadError);
        ASSERT_TRUE(s.has_value()) << loadError.toStdString();
        // Every acknowledged receipt is there; at most the one in flight more.
        EXPECT_GE(s->day.receipts, committed + acknowledged);
        EXPECT_LE(s->day.receipts, committed + acknowledged + 1);
        std::printf("[ crash ] %s round %d: killed after %d acknowledged receipts; the state "
                    "file holds %d (%d before the round)\n",
            linkName(GetParam()), round, acknowledged, s->day.receipts, committed);
        committed = s->day.receipts;
    }

    // A last start trims the journal to what the state acknowledges; then both agree.
    PrinterProcess printer(state, journal);
    QString error;
    ASSERT_TRUE(printer.start(&error)) << error.toStdString();
    EXPECT_TRUE(printer.stop(&error)) << error.toStdString();
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(receiptsIn(QString::fromUtf8(f.readAll())), committed);
}

INSTANTIATE_TEST_SUITE_P(Reliability, ReliabilityCrash, ::testing::Values(Link::Tcp, Link::Serial),
    [](const ::testing::TestParamInfo<Link>& i) { return std::string(linkName(i.param)); });

} // namespace
