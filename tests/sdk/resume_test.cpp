// A conversation that outlives its link: the terminal reopens the link, resumes its session and
// repeats the request in flight with the same sequence number; where the printer cannot vouch
// for the outcome of a command that changes it, the error says the receipt may have printed.
// And a damaged reply is repeated at once, not after the read timeout.
#include "expect.h"
#include "peer.h"
#include "sdk/compactprinter.h"
#include "sdk/protocol.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QList>
#include <functional>

using namespace sdk;
using sdk_test::PeerConn;
using sdk_test::ScriptedPeer;

namespace {

DeviceInfo terminal()
{
    DeviceInfo d;
    d.setIP(IPAddress::Parse("127.0.0.1"));
    d.setTerminalNo("FT40012345");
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
