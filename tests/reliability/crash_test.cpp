// The printer killed with SIGKILL in the middle of a burst of receipts, and started again on the
// same files, round after round: the state file always loads, every receipt the driver saw
// acknowledged is in it, and the journal holds exactly the receipts the state counts.
#include "rig.h"

#include "state.h"

#include <sdk/CompactPrinter.h>
#include <sdk/SdkError.h>
#include <sdk/links.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace rel;

namespace {

const QString kReceipt = QStringLiteral(
    "{\"FiscalItems\": [{\"ID\": 2, \"Quantity\": 1.000, \"Price\": 12.5000, \"Name\": \"EKMEK\", "
    "\"DeptID\": 2, \"Status\": 1, \"Adj\": null}], \"Payments\": [{\"Type\": 0, \"Index\": 0, "
    "\"PaidTotal\": 20.00, \"viaByEFT\": false, \"SequenceNo\": 0}], \"FooterNotes\": null}");

// Receipts acknowledged by the printer, counted as they come, so the killer knows when to act.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    int acknowledged = 0;
    bool ended = false;
};

// Prints receipts until the link fails; every completed receipt is counted.
void burst(int port, Progress& progress)
{
    try {
        sdk::Socket socket(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
        socket.setReceiveTimeout(4500);
        socket.Connect(QStringLiteral("127.0.0.1"), port);
        sdk::CompactPrinter printer;
        sdk::DeviceInfo info;
        info.setIP(sdk::IPAddress::Parse(QStringLiteral("127.0.0.1")));
        info.setTerminalNo(QStringLiteral("FP300TEST01"));
        if (printer.Connect(&socket, info)) {
            for (;;) {
                printer.PrintDocumentHeader();
                // Paid in full: the receipt completes with this call.
                printer.PrintJSONDocumentDeptOnly(kReceipt);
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

TEST(ReliabilityCrash, KilledDuringABurstLosesNothingAcknowledged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QString journal = dir.filePath(QStringLiteral("journal.txt"));

    int committed = 0; // receipts the state file holds after the last restart
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        PrinterProcess printer(state, journal);
        QString error;
        ASSERT_TRUE(printer.start(&error)) << error.toStdString();

        // Whatever the kill interrupted last round is either done or still open: close it
        // off so the burst can start receipts.
        {
            QString loadError;
            const auto s = emulator::loadStateFile(state, &loadError);
            ASSERT_TRUE(s.has_value()) << loadError.toStdString();
            if (s->document) {
                sdk::Socket socket(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
                socket.setReceiveTimeout(4500);
                socket.Connect(QStringLiteral("127.0.0.1"), printer.port());
                sdk::CompactPrinter p;
                sdk::DeviceInfo info;
                info.setIP(sdk::IPAddress::Parse(QStringLiteral("127.0.0.1")));
                info.setTerminalNo(QStringLiteral("FP300TEST01"));
                ASSERT_TRUE(p.Connect(&socket, info));
                p.VoidReceipt();
                socket.Disconnect(true);
            }
        }

        Progress progress;
        std::thread worker(burst, printer.port(), std::ref(progress));
        // Kill at a different point of the burst each round.
        const int target = 5 + round * 3;
        {
            std::unique_lock lock(progress.mutex);
            progress.changed.wait(
                lock, [&] { return progress.acknowledged >= target || progress.ended; });
        }
        printer.killHard();
        worker.join();
        const int acknowledged = progress.acknowledged;
        EXPECT_GE(acknowledged, target);

        QString loadError;
        const auto s = emulator::loadStateFile(state, &loadError);
        ASSERT_TRUE(s.has_value()) << loadError.toStdString();
        // Every acknowledged receipt is there; at most the one in flight more.
        EXPECT_GE(s->day.receipts, committed + acknowledged);
        EXPECT_LE(s->day.receipts, committed + acknowledged + 1);
        committed = s->day.receipts;
    }

    // A last start trims the journal to what the state acknowledges; then both agree.
    PrinterProcess printer(state, journal);
    QString error;
    ASSERT_TRUE(printer.start(&error)) << error.toStdString();
    printer.stop();
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(receiptsIn(QString::fromUtf8(f.readAll())), committed);
}

} // namespace
