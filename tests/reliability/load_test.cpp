// The virtual printer under a bounded burst on loopback, as a separate process whose resident
// memory is read from /proc: 10,000 commands from one terminal, then 50 terminals at once.
// Memory must stay flat; of the crowd, one terminal is served at a time and every other one is
// refused cleanly, none left hanging.
#include "rig.h"

#include "sdk/compactprinter.h"
#include "sdk/links.h"
#include "sdk/sdkerror.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace rel;

namespace {

sdk::DeviceInfo terminal()
{
    sdk::DeviceInfo info;
    info.setIP(sdk::IPAddress::Parse(QStringLiteral("127.0.0.1")));
    info.setTerminalNo(QStringLiteral("FP300TEST01"));
    return info;
}

// Mostly queries, with a logo line written every 50th command (each a state-file write).
void commands(sdk::CompactPrinter& p, int count, int offset)
{
    for (int i = 0; i < count; ++i) {
        const int n = offset + i;
        switch (n % 50) {
        case 0:
            p.SetLogo(n % 6, QStringLiteral("SATIR %1").arg(n));
            break;
        case 1:
            p.GetDepartment(1 + n % 8);
            break;
        case 2:
            p.GetLogo(n % 6);
            break;
        default:
            p.GetVATRate(n % 9);
            break;
        }
    }
}

// The last text commands() wrote to logo line `line` within the first `count` commands.
QString lastLogo(int line, int count)
{
    for (int n = count - 1; n >= 0; --n)
        if (n % 50 == 0 && n % 6 == line)
            return QStringLiteral("0|%1|SATIR %2").arg(line).arg(n);
    return {};
}

qint64 allowedAfter(qint64 before)
{
    return 2 * before + 10 * 1024;
}

TEST(ReliabilityLoad, TenThousandCommandsAndFiftyTerminalsKeepMemoryFlat)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PrinterProcess printer(
        dir.filePath(QStringLiteral("state.json")), dir.filePath(QStringLiteral("journal.txt")));
    QString error;
    ASSERT_TRUE(printer.start(&error)) << error.toStdString();

    sdk::Socket socket(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
    socket.setReceiveTimeout(4500);
    socket.Connect(QStringLiteral("127.0.0.1"), printer.port());
    sdk::CompactPrinter p;
    ASSERT_TRUE(p.Connect(&socket, terminal()));
    commands(p, 200, 0); // warm-up: first allocations are not growth
    const qint64 before = printer.rssKiB();
    ASSERT_GT(before, 0);
    commands(p, 10000, 200);
    const qint64 afterBurst = printer.rssKiB();
    EXPECT_EQ(p.GetLogo(4), lastLogo(4, 10200));
    EXPECT_LE(afterBurst, allowedAfter(before));

    // 50 terminals at once while this one still holds the printer: all are refused.
    constexpr int kTerminals = 50;
    std::vector<int> outcome(kTerminals, 0);
    std::vector<QString> messages(kTerminals);
    using Clock = std::chrono::steady_clock;
    // From the welcome to the served query: a stretch that lies inside the printer's claim on
    // that terminal, so two of them may never overlap if it serves one session at a time.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> served(kTerminals);
    auto crowd = [&](bool expectAccepted) {
        std::barrier start(kTerminals);
        std::vector<std::thread> threads;
        for (int t = 0; t < kTerminals; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                sdk::Socket s(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
                s.setReceiveTimeout(4500);
                try {
                    s.Connect(QStringLiteral("127.0.0.1"), printer.port());
                    sdk::CompactPrinter c;
                    if (c.Connect(&s, terminal())) {
                        const Clock::time_point welcomed = Clock::now();
                        c.GetVATRate(0);
                        served[t] = { welcomed, Clock::now() };
                        outcome[t] = 1;
                    } else {
                        outcome[t] = -100;
                    }
                } catch (const sdk::SdkError& e) {
                    outcome[t] = e.code();
                    messages[t] = e.message();
                }
                s.Disconnect(true);
            });
        for (auto& th : threads)
            th.join();
        int accepted = 0;
        for (int t = 0; t < kTerminals; ++t) {
            // Refused: told busy, or the connection closed at once when too many queue.
            const bool clean = outcome[t] == 1 || outcome[t] == sdk::ErrBusy
                || outcome[t] == sdk::ErrLinkClosed || outcome[t] == sdk::ErrConnectionReset
                || outcome[t] == sdk::ErrConnectionRefused;
            EXPECT_TRUE(clean) << "terminal " << t << ": " << outcome[t] << " "
                               << messages[t].toStdString();
            accepted += outcome[t] == 1;
        }
        if (expectAccepted)
            EXPECT_GE(accepted, 1);
        else
            EXPECT_EQ(accepted, 0);
        // One session at a time: no two served terminals held the printer together.
        std::vector<std::pair<Clock::time_point, Clock::time_point>> stretches;
        for (int t = 0; t < kTerminals; ++t)
            if (outcome[t] == 1)
                stretches.push_back(served[t]);
        std::sort(stretches.begin(), stretches.end());
        for (std::size_t i = 1; i < stretches.size(); ++i)
            EXPECT_LT(stretches[i - 1].second, stretches[i].first)
                << "two terminals were served at once";
        return accepted;
    };
    crowd(false);
    // The holder was never disturbed.
    EXPECT_EQ(p.GetVATRate(3).left(1), QStringLiteral("0"));
    socket.Disconnect(true);

    // With the printer free, they race for it: whoever wins is served, the rest refused.
    const int accepted = crowd(true);
    const qint64 afterCrowd = printer.rssKiB();
    EXPECT_LE(afterCrowd, allowedAfter(before));

    // Still serving.
    sdk::Socket last(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
    last.setReceiveTimeout(4500);
    last.Connect(QStringLiteral("127.0.0.1"), printer.port());
    sdk::CompactPrinter lp;
    ASSERT_TRUE(lp.Connect(&last, terminal()));
    EXPECT_EQ(lp.GetLogo(4), lastLogo(4, 10200));
    last.Disconnect(true);
    // It shuts down cleanly after all that: in a sanitizer build, a leak or a fault in the
    // printer shows here.
    EXPECT_TRUE(printer.stop(&error)) << error.toStdString();

    std::printf("[ load ] virtual-printer VmRSS: %lld KiB after warm-up, %lld KiB after 10000 "
                "commands, %lld KiB after 2 x %d terminals (%d served in the free race)\n",
        static_cast<long long>(before), static_cast<long long>(afterBurst),
        static_cast<long long>(afterCrowd), kTerminals, accepted);
    RecordProperty("rss_before_kib", std::to_string(before));
    RecordProperty("rss_after_burst_kib", std::to_string(afterBurst));
    RecordProperty("rss_after_crowd_kib", std::to_string(afterCrowd));
}

} // namespace
