// The virtual-printer executable killed with SIGKILL in the middle of a burst of commands: on
// restart its state file loads and nothing it acknowledged is missing.
#include "testutil.h"

#include "emulator/state.h"
#include "sdk/sdkerror.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

using namespace emutest;

namespace {

const int kKillAfter = 30; // acknowledged commands before the kill is let loose

TEST(EmulatorCrash, KillDuringBurstLosesNothingAcknowledged)
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    const QString journal = dir.filePath("journal.txt");

    QList<int> completed; // receipts whose closing was acknowledged
    int lastStarted = 0;
    QString logo[6];
    // Set just before SetLogo and cleared once it returns, so it still holds a value only if the
    // printer died inside that call. The restarted printer may then show either the old text or
    // this one.
    std::optional<std::pair<int, QString>> inFlightLogo;
    {
        PrinterProcess first(state, journal);
        const int port = first.port();
        ASSERT_GT(port, 0) << first.standardError().toStdString();
        Terminal t = connectTcp("127.0.0.1", port, "FP300TEST01", 3000);
        ASSERT_TRUE(t.accepted);
        // Replies read "0|i|text", and with a one-digit index the text starts at offset 4.
        for (int i = 0; i < 6; ++i)
            logo[i] = t.printer->GetLogo(i).mid(4);

        std::mutex m;
        std::condition_variable cv;
        int acknowledged = 0;
        const qint64 pid = first.pid();
        // Kills after kKillAfter acknowledgements, or after 60 seconds regardless, so a stalled
        // printer cannot leave the loop below waiting on a live process.
        std::thread killer([&] {
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return acknowledged >= kKillAfter; });
            ::kill(pid_t(pid), SIGKILL);
        });
        // Called only after a command has returned, so the count never includes one that is still
        // unanswered.
        auto ack = [&] {
            std::lock_guard lock(m);
            ++acknowledged;
            cv.notify_one();
        };
        try {
            // The bound is only a backstop; the expected way out is the SdkError thrown once the
            // process is gone.
            for (int k = 0; k < 100000; ++k) {
                const int line = k % 6;
                const QString text = QStringLiteral("SATIR %1").arg(k);
                inFlightLogo = { line, text };
                t.printer->SetLogo(line, text);
                logo[line] = text;
                inFlightLogo.reset();
                ack();
                // The answer is "0|0|n". The number is kept before the receipt is closed, so
                // lastStarted may be one ahead of the last entry in completed.
                lastStarted = t.printer->PrintDocumentHeader().mid(4).toInt();
                ack();
                t.printer->PrintJSONDocumentDeptOnly(receiptJson({ { 1 + k % 8, 1, 2.5 } }, 5));
                completed.append(lastStarted);
                ack();
            }
        } catch (const sdk::SdkError&) {
            // The printer died under us: what follows checks what it had acknowledged.
        }
        // The thread refers to locals of this block, so it must be joined before they go out of
        // scope.
        killer.join();
        first.process().waitForFinished(10000);
        EXPECT_EQ(first.process().exitStatus(), QProcess::CrashExit);
    }
    // Each round acknowledges three times, so 30 acknowledgements mean ten closed receipts; the
    // check asks for at least 9, enough to show the kill landed in a real burst.
    ASSERT_GE(completed.size(), kKillAfter / 3 - 1);

    {
        PrinterProcess second(state, journal);
        const int port = second.port();
        ASSERT_GT(port, 0) << second.standardError().toStdString();
        Terminal t = connectTcp("127.0.0.1", port, "FP300TEST01", 3000);
        ASSERT_TRUE(t.accepted);
        for (int i = 0; i < 6; ++i) {
            const QString now = t.printer->GetLogo(i).mid(4);
            const bool inFlight
                = inFlightLogo && inFlightLogo->first == i && inFlightLogo->second == now;
            EXPECT_TRUE(now == logo[i] || inFlight) << i << ": " << now.toStdString();
        }
        // An orderly stop this time, so the state file and journal read below are no longer being
        // written.
        second.process().terminate();
        ASSERT_TRUE(second.process().waitForFinished(10000));
        EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    }

    QString error;
    const auto s = emulator::loadStateFile(state, &error);
    ASSERT_TRUE(s.has_value()) << error.toStdString();
    // At most the one command in flight went beyond what was acknowledged.
    EXPECT_GE(s->lastDocument, lastStarted);
    // With header 11 acknowledged and the kill during header 12, the state may say 11 or 12. The
    // receipt count has the same slack of one, for a receipt closed whose answer was lost.
    EXPECT_LE(s->lastDocument, lastStarted + 1);
    EXPECT_GE(s->day.receipts, completed.size());
    EXPECT_LE(s->day.receipts, completed.size() + 1);
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // The journal must be exactly as long as the state file records, with no half-written tail
    // left from the kill.
    EXPECT_EQ(f.size(), s->journalBytes);
    // The line break in the pattern keeps number 1 from matching 10 or 12. A count of exactly one
    // rules out both a lost receipt and one written twice by the restart.
    for (int n : completed)
        EXPECT_EQ(text.count(QStringLiteral(">>> BELGE TAMAMLANDI NO:%1\n").arg(n)), 1) << n;
}

TEST(EmulatorProcess, CommandLineFaultsAndCleanStop)
{
    QTemporaryDir dir;
    const QString link = dir.filePath("fp300");
    // Port 0 lets the system pick a free port, which p.port() then reports.
    PrinterProcess p(QStringList { "--listen", "127.0.0.1:0", "--pty-link", link, "--serial",
        "FP300CLI01", "--refuse-vat", "2", "--fail", "PrintXReport:21:Kağıt bitti", "--quiet" });
    const int port = p.port();
    ASSERT_GT(port, 0) << p.standardError().toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    {
        EXPECT_FALSE(connectTcp("127.0.0.1", port, "FP300TEST01", 3000).accepted);
        Terminal t = connectTcp("127.0.0.1", port, "FP300CLI01", 3000);
        ASSERT_TRUE(t.accepted);
        // Only the failure flag and error number are compared, since a message text follows them.
        EXPECT_EQ(t.printer->GetVATRate(2).left(5), "1|21|");
        EXPECT_EQ(t.printer->GetVATRate(3), "0|3|18");
        try {
            t.printer->PrintXReport(1);
            ADD_FAILURE() << "the X report was not refused";
        } catch (const sdk::SdkError& e) {
            EXPECT_EQ(e.code(), sdk::ErrPrinterRefused);
            EXPECT_TRUE(e.message().contains(QStringLiteral("Kağıt bitti")));
        }
    }
    // The terminal has gone out of scope by now, so the stop is tested without a session held open
    // by this test.
    p.process().terminate();
    ASSERT_TRUE(p.process().waitForFinished(10000));
    EXPECT_EQ(p.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.process().exitCode(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST(EmulatorProcess, RefusesBadOptionsInsteadOfStarting)
{
    const QStringList cases[] = {
        { "--idle-timeout-ms", "0" }, // every session would end at once
        { "--idle-timeout-ms", "-5" }, // no session would ever end
        { "--idle-timeout-ms", "soon" },
        { "--baud", "-9600" },
        { "--line-delay-ms", "-1" },
        { "--listen", "127.0.0.1:70000" },
        { "--listen", "127.0.0.1" },
        { "--listen", "printer:4444" },
        { "--fail", "NoSuchCommand:21" },
        { "--fail", "PrintXReport:0" },
        { "--refuse-vat", "two" },
    };
    for (const QStringList& bad : cases) {
        SCOPED_TRACE(bad.join(QChar(' ')).toStdString());
        // The bad option comes last, so the --listen cases give that option twice, the good
        // address first.
        PrinterProcess p(QStringList { "--listen", "127.0.0.1:0", "--quiet" } + bad);
        if (!p.process().waitForFinished(10000)) {
            ADD_FAILURE() << "it started";
            continue;
        }
        EXPECT_EQ(p.process().exitStatus(), QProcess::NormalExit);
        // Exit code 2 with a normal exit tells a refused option from a crash and from the 0 of a
        // clean stop.
        EXPECT_EQ(p.process().exitCode(), 2);
        EXPECT_FALSE(p.standardError().isEmpty());
    }
}

} // namespace
