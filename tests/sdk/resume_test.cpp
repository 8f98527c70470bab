// A conversation that outlives its link: the terminal reopens the link, resumes its session and
// repeats the request in flight with the same sequence number; where the printer cannot vouch
// for the outcome of a command that changes it, the error says the receipt may have printed.
// And a damaged reply is repeated at once, not after the read timeout.
#include "expect.h"
#include "peer.h"
#include "sdk/compactprinter.h"
#include "sdk/contract.h"
#include "sdk/protocol.h"
#include "tests/support/expected.h"
#include "tests/support/printerprocess.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

using namespace sdk;
using sdk_test::PeerConn;
using sdk_test::ScriptedPeer;
using testsupport::countOf;
using testsupport::PrinterProcess;
using testsupport::receiptsIn;

namespace {

DeviceInfo terminal(const QString& terminalNo = QStringLiteral("FT40012345"))
{
    DeviceInfo d;
    d.setIP(IPAddress::Parse("127.0.0.1"));
    d.setTerminalNo(terminalNo);
    return d;
}

// What the scripted printer saw on each link; read after the peer has been joined.
struct Link {
    std::optional<Hello> hello;
    QList<Frame> requests;
};

// Answers a version-2 Hello with a version-2 Welcome.
void welcome(PeerConn& c, Link& seen, bool resumed)
{
    const auto f = c.read();
    if (!f || f->kind != FrameKind::Hello)
        return;
    seen.hello = decodeHello(f->payload);
    c.write(welcomeFrame(f->seq, { "TEST", resumed }, kProtocolVersion));
}

struct ResumeCase {
    const char* name;
    Request request;
    bool resumed; // the printer's answer to the resuming Hello
    int code; // 0: the call returns "0|0|7"
};

class SdkResume : public ::testing::TestWithParam<ResumeCase> { };

// The first link takes the request and closes without a reply; the second resumes.
TEST_P(SdkResume, RequestInFlightWhenTheLinkCloses)
{
    const ResumeCase& rc = GetParam();
    Link first, second;
    int link = 0;
    ScriptedPeer peer(
        ScriptedPeer::Kind::Tcp,
        [&](PeerConn& c) {
            Link& seen = link++ == 0 ? first : second;
            welcome(c, seen, link == 1 ? false : rc.resumed);
            if (link == 1) {
                // The connecting query, then the request that loses its reply.
                if (auto f = c.read()) {
                    seen.requests.append(*f);
                    c.write(replyFrame(f->seq, { 0, "0|0|0|0|0|1" }));
                }
                if (auto f = c.read())
                    seen.requests.append(*f);
                return; // closes the link
            }
            if (auto f = c.read(2000)) {
                seen.requests.append(*f);
                c.write(replyFrame(f->seq, { 0, "0|0|7" }));
            }
            c.read(1000);
        },
        2);
    Socket socket(SocketType::Stream, ProtocolType::Tcp);
    socket.setReceiveTimeout(3000);
    socket.Connect("127.0.0.1", peer.port());
    CompactPrinter printer;
    ASSERT_TRUE(printer.Connect(&socket, terminal()));
    EXPECT_EQ(printer.GetPrinterStatus(), "0|0|0|0|0|1");
    const QByteArray payload = encodeRequest(rc.request);
    QString text;
    auto call = [&] {
        switch (rc.request.command) {
        case Command::PrintDocumentHeader:
            text = printer.PrintDocumentHeader();
            break;
        default:
            text = printer.GetVATRate(rc.request.intArg(0));
            break;
        }
    };
    if (rc.code == 0) {
        call();
        EXPECT_EQ(text, "0|0|7");
        EXPECT_TRUE(printer.IsConnected());
    } else {
        const SdkError e = EXPECT_SDK_ERROR(call(), rc.code);
        // The operator is told to look at the printer, not to print again.
        EXPECT_TRUE(e.description().startsWith(outcomeUnknownText())) << e.what();
        EXPECT_FALSE(printer.IsConnected());
    }
    socket.Disconnect(true);
    peer.join();

    ASSERT_TRUE(first.hello && second.hello);
    EXPECT_EQ(first.hello->version, kProtocolVersion);
    EXPECT_FALSE(first.hello->resume);
    EXPECT_EQ(first.hello->sessionId.size(), 32);
    // The same conversation resumes: same session, flagged as a resume.
    EXPECT_TRUE(second.hello->resume);
    EXPECT_EQ(second.hello->sessionId, first.hello->sessionId);
    ASSERT_EQ(first.requests.size(), 2);
    EXPECT_EQ(first.requests[1].payload, payload);
    if (rc.code == 0) {
        // The repeat: the same sequence number and the same bytes, on the new link.
        ASSERT_EQ(second.requests.size(), 1);
        EXPECT_EQ(second.requests[0].seq, first.requests[1].seq);
        EXPECT_EQ(second.requests[0].payload, payload);
    } else {
        // Nothing is sent that could print a second time.
        EXPECT_TRUE(second.requests.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SdkResume,
    ::testing::Values(
        ResumeCase { "ResumedCommandIsRepeated", { Command::PrintDocumentHeader, {} }, true, 0 },
        ResumeCase { "ResumedQueryIsRepeated", { Command::GetVATRate, { qint32(3) } }, true, 0 },
        // A printer that no longer knows the session cannot say whether the header ran.
        ResumeCase { "CommandNotResumedIsOutcomeUnknown", { Command::PrintDocumentHeader, {} },
            false, ErrOutcomeUnknown },
        // A query changes nothing: asking again in the new conversation is safe.
        ResumeCase {
            "QueryNotResumedIsAskedAgain", { Command::GetVATRate, { qint32(3) } }, false, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

struct UnreachableCase {
    const char* name;
    bool query;
    int code;
};

class SdkResumeUnreachable : public ::testing::TestWithParam<UnreachableCase> { };

// The link closes with the request in flight and nothing takes a new connection.
TEST_P(SdkResumeUnreachable, LinkLostForGood)
{
    const UnreachableCase& uc = GetParam();
    Link seen;
    ScriptedPeer peer(ScriptedPeer::Kind::Tcp, [&](PeerConn& c) {
        welcome(c, seen, false);
        if (auto f = c.read())
            seen.requests.append(*f);
    });
    Socket socket(SocketType::Stream, ProtocolType::Tcp);
    socket.setReceiveTimeout(1000);
    socket.Connect("127.0.0.1", peer.port());
    CompactPrinter printer;
    ASSERT_TRUE(printer.Connect(&socket, terminal()));
    const SdkError e
        = EXPECT_SDK_ERROR(uc.query ? printer.GetVATRate(1) : printer.PrintXReport(1), uc.code);
    EXPECT_EQ(e.description().startsWith(outcomeUnknownText()), !uc.query) << e.what();
    // The link's own reason follows the warning.
    if (!uc.query) {
        EXPECT_TRUE(e.description().startsWith(outcomeUnknownText() + ": ")) << e.what();
        EXPECT_GT(e.description().size(), outcomeUnknownText().size() + 2);
    }
    EXPECT_FALSE(printer.IsConnected());
    peer.join();
    EXPECT_EQ(seen.requests.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SdkResumeUnreachable,
    ::testing::Values(UnreachableCase { "Command", false, ErrOutcomeUnknown },
        // A query never claims a receipt may have printed: it fails as the link did.
        UnreachableCase { "Query", true, ErrConnectionRefused }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SdkResume, EveryConnectionDrawsItsOwnSession)
{
    QList<QString> ids;
    ScriptedPeer peer(
        ScriptedPeer::Kind::Tcp,
        [&](PeerConn& c) {
            Link seen;
            welcome(c, seen, false);
            if (seen.hello)
                ids.append(seen.hello->sessionId);
            c.read(1000);
        },
        2);
    for (int i = 0; i < 2; ++i) {
        Socket socket(SocketType::Stream, ProtocolType::Tcp);
        socket.setReceiveTimeout(2000);
        socket.Connect("127.0.0.1", peer.port());
        CompactPrinter printer;
        ASSERT_TRUE(printer.Connect(&socket, terminal()));
        socket.Disconnect(true);
    }
    peer.join();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_NE(ids[0], ids[1]);
    for (const QString& id : ids)
        EXPECT_TRUE(QByteArray::fromHex(id.toLatin1()).toHex() == id.toLatin1())
            << id.toStdString();
}

// What the scripted printer does while another terminal holds it: answer the resuming Hello
// with ErrBusy, as the virtual printer does (closing a TCP link, keeping a serial line).
void answerBusy(PeerConn& c, const Frame& hello)
{
    c.write(errorFrame(hello.seq, { ErrBusy, errorText(ErrBusy) }));
}

std::unique_ptr<CommLink> openTerminalLink(ScriptedPeer& peer, ScriptedPeer::Kind kind, int ms)
{
    if (kind == ScriptedPeer::Kind::Tcp) {
        auto s = std::make_unique<Socket>(SocketType::Stream, ProtocolType::Tcp);
        s->setReceiveTimeout(ms);
        s->Connect("127.0.0.1", peer.port());
        return s;
    }
    auto p = std::make_unique<SerialPort>();
    p->setPortName(peer.ptyName());
    p->setReadTimeout(ms);
    p->setBaudRate(115200);
    p->Open();
    return p;
}

const char* kindName(ScriptedPeer::Kind kind)
{
    return kind == ScriptedPeer::Kind::Tcp ? "Tcp" : "Pty";
}

// How many resuming Hellos are refused as busy before the printer is free again: more than the
// three attempts of an exchange, so only waiting for the printer gets the receipt's answer.
constexpr int kBusyAnswers = 5;

class SdkResumeBusy : public ::testing::TestWithParam<ScriptedPeer::Kind> { };

// The request's reply is lost with the link; another terminal holds the printer for a while;
// the terminal waits for it and the repeat is answered once, from the kept exchange.
TEST_P(SdkResumeBusy, ResumeWaitsWhileAnotherTerminalHoldsThePrinter)
{
    const bool tcp = GetParam() == ScriptedPeer::Kind::Tcp;
    Link first;
    int busy = 0;
    QList<Frame> repeats;
    QList<bool> resumeFlags;
    // Over a serial line the same script sees every Hello; over TCP each link is one run.
    auto resumeOrBusy = [&](PeerConn& c) {
        while (auto f = c.read(3000)) {
            if (f->kind == FrameKind::Hello) {
                const auto h = decodeHello(f->payload);
                resumeFlags.append(h && h->resume);
                if (busy < kBusyAnswers) {
                    ++busy;
                    answerBusy(c, *f);
                    if (tcp)
                        return;
                    continue;
                }
                c.write(welcomeFrame(f->seq, { "TEST", true }, kProtocolVersion));
                continue;
            }
            repeats.append(*f);
            c.write(replyFrame(f->seq, { 0, "0|0|12" }));
        }
    };
    int link = 0;
    ScriptedPeer peer(
        GetParam(),
        [&](PeerConn& c) {
            if (link++ > 0)
                return resumeOrBusy(c);
            welcome(c, first, false);
            if (auto f = c.read())
                first.requests.append(*f);
            if (tcp)
                return; // closes the link with the request in flight
            // A serial line cut off in the middle of the reply.
            const QByteArray reply = replyFrame(first.requests.value(0).seq, { 0, "0|0|12" });
            c.write(reply.left(reply.size() / 2));
            resumeOrBusy(c);
        },
        tcp ? 2 + kBusyAnswers : 1);
    std::unique_ptr<CommLink> terminalLink = openTerminalLink(peer, GetParam(), 2000);
    CompactPrinter printer;
    ASSERT_TRUE(printer.Connect(terminalLink.get(), terminal()));
    try {
        EXPECT_EQ(printer.PrintDocumentHeader(), "0|0|12");
    } catch (const SdkError& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_TRUE(printer.IsConnected());
    terminalLink.reset();
    peer.join();

    EXPECT_EQ(busy, kBusyAnswers);
    EXPECT_EQ(resumeFlags, QList<bool>(kBusyAnswers + 1, true));
    ASSERT_EQ(first.requests.size(), 1);
    // Answered once, on the link that got through, with the request in flight.
    ASSERT_EQ(repeats.size(), 1);
    EXPECT_EQ(repeats[0], first.requests[0]);
}

INSTANTIATE_TEST_SUITE_P(Links, SdkResumeBusy,
    ::testing::Values(ScriptedPeer::Kind::Tcp, ScriptedPeer::Kind::Pty),
    [](const auto& info) { return std::string(kindName(info.param)); });

// A printer that stays busy: the terminal asks again for one read timeout, then says the
// receipt may have printed and why, and sends nothing that could print it again.
TEST(SdkResumeBusy, PrinterBusyForGoodEndsInOutcomeUnknown)
{
    int busy = 0;
    int requests = 0;
    ScriptedPeer peer(ScriptedPeer::Kind::Pty, [&](PeerConn& c) {
        Link seen;
        welcome(c, seen, false);
        const auto f = c.read();
        if (!f)
            return;
        ++requests;
        const QByteArray reply = replyFrame(f->seq, { 0, "0|0|12" });
        c.write(reply.left(reply.size() / 2));
        while (auto g = c.read(3000)) {
            if (g->kind == FrameKind::Hello) {
                ++busy;
                answerBusy(c, *g);
            } else {
                ++requests;
            }
        }
    });
    std::unique_ptr<CommLink> terminalLink = openTerminalLink(peer, ScriptedPeer::Kind::Pty, 1000);
    CompactPrinter printer;
    ASSERT_TRUE(printer.Connect(terminalLink.get(), terminal()));
    const SdkError e = EXPECT_SDK_ERROR(printer.PrintDocumentHeader(), ErrOutcomeUnknown);
    EXPECT_TRUE(e.description().startsWith(outcomeUnknownText() + ": " + errorText(ErrBusy)))
        << e.what();
    EXPECT_FALSE(printer.IsConnected());
    terminalLink.reset();
    peer.join();
    // It asked again for a while, not just once per attempt of the exchange (three).
    EXPECT_GT(busy, 3);
    EXPECT_EQ(requests, 1);
}

// The virtual printer killed under a serial link while it prints a receipt, and started again
// on the same state with its pseudo-terminal linked to the same name: the terminal opens that
// name again, resumes, and the receipt is answered from the kept exchange, printed once.
TEST(SdkResumeSerial, PrinterKilledAndStartedAgainOnTheSameLinkName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QString journal = dir.filePath(QStringLiteral("journal.txt"));
    const QStringList serial { QStringLiteral("--pty"), QStringLiteral("--pty-link"),
        dir.filePath(QStringLiteral("fp300")) };
    // Slow printing keeps the receipt's reply under way (keep-alives meanwhile) after it has
    // been taken and written down: the kill lands between the two.
    auto printer = std::make_unique<PrinterProcess>(
        state, journal, serial + QStringList { QStringLiteral("--line-delay-ms"), "400" });
    QString error;
    ASSERT_TRUE(printer->start(&error)) << error.toStdString();
    const QString name = printer->ptyPath();
    ASSERT_EQ(name, serial.last());

    const QString receipt = QStringLiteral(
        "{\"FiscalItems\": [{\"ID\": 2, \"Quantity\": 1.000, \"Price\": 12.5000, \"Name\": "
        "\"URUN-KILL\", \"DeptID\": 2, \"Status\": 1, \"Adj\": null}], \"Payments\": [{\"Type\": "
        "0, \"Index\": 0, \"PaidTotal\": 20.00, \"viaByEFT\": false, \"SequenceNo\": 0}], "
        "\"FooterNotes\": null}");
    std::atomic<bool> finished { false };
    QString outcome;
    // A QThread: the serial port's notifiers need one.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            SerialPort port;
            port.setPortName(name);
            port.setBaudRate(115200);
            // The printer has this long to come back for each of the exchange's reopens.
            port.setReadTimeout(3000);
            port.Open();
            CompactPrinter p;
            if (!p.Connect(&port, terminal(testsupport::kSerial)))
                throw SdkError(ErrHandshake, QStringLiteral("refused"));
            p.PrintDocumentHeader();
            outcome = p.PrintJSONDocumentDeptOnly(receipt);
        } catch (const SdkError& e) {
            outcome = e.what();
        }
        finished = true;
    }));
    worker->start();
    // The receipt is in the journal once the printer has taken it; its reply is still due.
    auto journalText = [&] {
        QFile f(journal);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    QDeadlineTimer bound(60000);
    while (!journalText().contains(QStringLiteral("URUN-KILL")) && !finished && !bound.hasExpired())
        QThread::msleep(5);
    ASSERT_FALSE(finished) << "the receipt was answered before the kill: " << outcome.toStdString();
    QString why;
    EXPECT_TRUE(printer->killHard(&why)) << why.toStdString();
    printer = std::make_unique<PrinterProcess>(state, journal, serial);
    ASSERT_TRUE(printer->start(&error)) << error.toStdString();
    worker->wait();
    EXPECT_TRUE(printer->stop(&error)) << error.toStdString();

    // The reply to the receipt: the document's result, not an error and not "may have printed".
    EXPECT_TRUE(outcome.startsWith(QLatin1String("0|"))) << outcome.toStdString();
    const QString text = journalText();
    EXPECT_EQ(countOf(text, QStringLiteral("URUN-KILL")), 1) << text.toStdString();
    EXPECT_EQ(receiptsIn(text), 1);
}

class SdkCorruptReply : public ::testing::TestWithParam<ScriptedPeer::Kind> { };

// With a 30 s read timeout, a reply whose CRC fails must bring the repeat at once: waiting
// for the timeout would take 30 s, far beyond the bound below.
TEST_P(SdkCorruptReply, IsRepeatedWithoutWaitingForTheTimeout)
{
    QList<Frame> requests;
    ScriptedPeer peer(GetParam(), [&](PeerConn& c) {
        Link seen;
        welcome(c, seen, false);
        const auto f = c.read();
        if (!f)
            return;
        requests.append(*f);
        QByteArray damaged = replyFrame(f->seq, { 0, "0|0|12" });
        damaged[damaged.size() - 1] = char(damaged.back() ^ 0x5A);
        c.write(damaged);
        if (const auto repeat = c.read(20000)) {
            requests.append(*repeat);
            c.write(replyFrame(repeat->seq, { 0, "0|0|12" }));
        }
        c.read(1000);
    });
    std::unique_ptr<CommLink> link;
    if (GetParam() == ScriptedPeer::Kind::Tcp) {
        auto s = std::make_unique<Socket>(SocketType::Stream, ProtocolType::Tcp);
        s->setReceiveTimeout(30000);
        s->Connect("127.0.0.1", peer.port());
        link = std::move(s);
    } else {
        auto p = std::make_unique<SerialPort>();
        p->setPortName(peer.ptyName());
        p->setReadTimeout(30000);
        p->setBaudRate(115200);
        p->Open();
        link = std::move(p);
    }
    CompactPrinter printer;
    ASSERT_TRUE(printer.Connect(link.get(), terminal()));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(printer.PrintDocumentHeader(), "0|0|12");
    EXPECT_LT(clock.elapsed(), 15000) << "the repeat waited for the read timeout";
    link.reset();
    peer.join();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1], requests[0]);
}

INSTANTIATE_TEST_SUITE_P(Links, SdkCorruptReply,
    ::testing::Values(ScriptedPeer::Kind::Tcp, ScriptedPeer::Kind::Pty), [](const auto& info) {
        return std::string(info.param == ScriptedPeer::Kind::Tcp ? "Tcp" : "Pty");
    });

} // namespace
