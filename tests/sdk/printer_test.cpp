// CompactPrinter and its session against a scripted printer on a real link: commands and their
// arguments, refusals, the handshake, and the repeat rules after lost or garbled replies.
#include "expect.h"
#include "peer.h"
#include "sdk/compactprinter.h"
#include "sdk/protocol.h"

#include <gtest/gtest.h>

#include <QList>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using namespace sdk;
using sdk_test::Answer;
using sdk_test::PeerConn;
using sdk_test::ScriptedPeer;

namespace {

// HandshakeCarriesTheTerminalRecord spells these values out again in the Hello it expects, so a
// change here needs the same change there. IPProtocol::IPV4 appears in that record as the number
// 1.
DeviceInfo terminal()
{
    DeviceInfo d;
    d.setIP(IPAddress::Parse("192.168.1.20"));
    d.setIPProtocol(IPProtocol::IPV4);
    d.setPort(4444);
    d.setBrand("HUGIN");
    d.setModel("HUGIN COMPACT");
    d.setTerminalNo("FT40012345");
    d.setVersion("14.12.2026");
    d.setSerialNum("D41D8CD9");
    return d;
}

// What the scripted printer saw; read only after the peer has been joined.
struct Seen {
    // In a Rig both lists grow together, one entry per delivery, so index i describes the same
    // arrival in each and a repeated request shows up as a second entry.
    QList<quint16> seqs;
    QList<Request> requests;
};

// A printer on loopback that answers with `answer`, and a terminal connected to it.
struct Rig {
    // Member order matters. The script writes to `seen`, so `seen` is built before the peer and
    // destroyed after it; the printer is handed a pointer to `socket`, so it is declared last and
    // goes first.
    Seen seen;
    ScriptedPeer peer;
    Socket socket { SocketType::Stream, ProtocolType::Tcp };
    CompactPrinter printer;

    // The script holds its own copy of `answer`, which outlives the constructor's parameter. The
    // handshake does not pass through `answer`, which sees just the requests that follow it. Its
    // third argument counts deliveries from 0, repeats included, so an answer can treat the first
    // arrival differently from the repeat.
    explicit Rig(Answer answer, int receiveTimeoutMs = 2000)
        : peer(ScriptedPeer::Kind::Tcp, [this, answer](PeerConn& c) {
            // The delivery is recorded before `answer` is asked, so a request that gets silence or
            // garbage in return is still counted.
            sdk_test::servePrinter(c, [&](quint16 seq, const Request& r, int n) {
                seen.seqs.append(seq);
                seen.requests.append(r);
                return answer(seq, r, n);
            });
        })
    {
        // The timeout is set before the handshake, so a printer that stays silent there cannot
        // hold the test longer than the test allows.
        socket.setReceiveTimeout(receiveTimeoutMs);
        socket.Connect("127.0.0.1", peer.port());
        // GoogleTest's ASSERT macros cannot be used in a constructor; throwing ends the test
        // before it makes calls on a printer that has no session.
        if (!printer.Connect(&socket, terminal()))
            throw std::runtime_error("handshake refused");
    }
    // Ends the conversation so `seen` may be read.
    const Seen& finish()
    {
        // The link is dropped first so that the script sees the conversation end; joining a script
        // that is still waiting for requests would hang. The join also makes it sound to read what
        // the other side wrote.
        socket.Disconnect(true);
        peer.join();
        return seen;
    }
};

// Status and text are captured by value because the answer runs long after this function has
// returned. The reply has no separate reason, which RefusalWithoutAReasonRaisesTheResponseText
// relies on.
Answer replyWith(qint32 status, QString text)
{
    return [=](quint16 seq, const Request&, int) {
        return QList<QByteArray> { replyFrame(seq, { status, text }) };
    };
}

// `name` has to equal commandName() of the expected command, because one test builds the reply
// from the latter and compares it with the former. `expected` lists the arguments in wire order
// and with their wire types: qint32 for a whole number, double for a price, bool for a flag.
struct Operation {
    const char* name;
    std::function<QString(CompactPrinter&)> call;
    Request expected;
};

// Turkish letters, a space and double quotes in one string, so a lossy conversion or a mistaken
// escape on the way to the printer breaks the comparison with the expected request.
const QString kName = QStringLiteral("ŞEKERLİ ÇAY \"1\"");

// Three tests walk this table, so a row added here is at once checked before connecting, when
// accepted and when refused. Whole-number arguments within a row differ from each other, as 17, 3,
// 0 and 9 do in SaveProduct, so two swapped arguments cannot go unnoticed. The price 0.1 has no
// exact binary form and must still compare equal after the trip.
const Operation kOperations[] = {
    { "GetVATRate", [](CompactPrinter& p) { return p.GetVATRate(3); },
        { Command::GetVATRate, { qint32(3) } } },
    { "GetDepartment", [](CompactPrinter& p) { return p.GetDepartment(8); },
        { Command::GetDepartment, { qint32(8) } } },
    { "GetLogo", [](CompactPrinter& p) { return p.GetLogo(5); },
        { Command::GetLogo, { qint32(5) } } },
    { "GetPrinterStatus", [](CompactPrinter& p) { return p.GetPrinterStatus(); },
        { Command::GetPrinterStatus, {} } },
    { "SetDepartment", [](CompactPrinter& p) { return p.SetDepartment(2, kName, 4, 12.35, 1); },
        { Command::SetDepartment, { qint32(2), kName, qint32(4), 12.35, qint32(1) } } },
    { "SaveProduct",
        [](CompactPrinter& p) { return p.SaveProduct(17, kName, 3, 0.1, 0, "8690001", 9); },
        { Command::SaveProduct,
            { qint32(17), kName, qint32(3), 0.1, qint32(0), QString("8690001"), qint32(9) } } },
    { "PrintDocumentHeader", [](CompactPrinter& p) { return p.PrintDocumentHeader(); },
        { Command::PrintDocumentHeader, {} } },
    { "PrintJSONDocumentDeptOnly",
        [](CompactPrinter& p) { return p.PrintJSONDocumentDeptOnly("{\r\n}\r\n"); },
        { Command::PrintJSONDocumentDeptOnly, { QString("{\r\n}\r\n") } } },
    { "CloseReceipt", [](CompactPrinter& p) { return p.CloseReceipt(true); },
        { Command::CloseReceipt, { true } } },
    { "VoidReceipt", [](CompactPrinter& p) { return p.VoidReceipt(); },
        { Command::VoidReceipt, {} } },
    { "OpenDrawer", [](CompactPrinter& p) { return p.OpenDrawer(); }, { Command::OpenDrawer, {} } },
    { "PrintXReport", [](CompactPrinter& p) { return p.PrintXReport(2); },
        { Command::PrintXReport, { qint32(2) } } },
    { "PrintZReport", [](CompactPrinter& p) { return p.PrintZReport(); },
        { Command::PrintZReport, {} } },
    { "SetLogo", [](CompactPrinter& p) { return p.SetLogo(0, kName); },
        { Command::SetLogo, { qint32(0), kName } } },
};

} // namespace

TEST(SdkCompactPrinter, HandshakeCarriesTheTerminalRecord)
{
    // Filled in by the script and read after the join; it stays empty if the first frame is not a
    // Hello, which the ASSERT below catches before the value is used.
    std::optional<Hello> hello;
    ScriptedPeer peer(ScriptedPeer::Kind::Tcp, [&](PeerConn& c) {
        const auto f = c.read();
        if (f && f->kind == FrameKind::Hello) {
            hello = decodeHello(f->payload);
            c.write(welcomeFrame(f->seq, { "FT40012345" }));
        }
        // Holds the link open until the client disconnects. If the script returned here, the link
        // would close while IsConnected() is still being checked.
        c.read();
    });
    Socket s(SocketType::Stream, ProtocolType::Tcp);
    s.setReceiveTimeout(2000);
    s.Connect("127.0.0.1", peer.port());
    CompactPrinter p;
    EXPECT_FALSE(p.IsConnected());
    EXPECT_TRUE(p.Connect(&s, terminal()));
    EXPECT_TRUE(p.IsConnected());
    s.Disconnect(true);
    peer.join();
    ASSERT_TRUE(hello.has_value());
    // A fresh conversation: a session id of its own, not a resume.
    EXPECT_EQ(hello->sessionId.size(), 32);
    // The session id is new on each connection, so the expected record borrows the received one
    // and compares the remaining fields. The 1 is the IPv4 protocol and the final false is the
    // resume flag.
    EXPECT_EQ(*hello,
        (Hello { kProtocolVersion, "192.168.1.20", 1, 4444, "HUGIN", "HUGIN COMPACT", "FT40012345",
            "14.12.2026", "D41D8CD9", hello->sessionId, false }));
}

struct HandshakeCase {
    const char* name;
    // Receives the Hello's sequence number so that the frame counts as the answer to it; frames
    // with another number are skipped by the session.
    std::function<QByteArray(quint16 seq)> answer;
    int code; // 0: Connect returns false without raising
};

class SdkCompactPrinterHandshake : public ::testing::TestWithParam<HandshakeCase> { };

// Just one kind of answer is a plain "no": a Refuse frame makes Connect return false. An Error
// frame, a frame of the wrong kind or an undecodable payload raises instead. In each case the
// printer object ends up unconnected.
TEST_P(SdkCompactPrinterHandshake, AnswersOtherThanWelcome)
{
    const HandshakeCase& hc = GetParam();
    ScriptedPeer peer(ScriptedPeer::Kind::Tcp, [&](PeerConn& c) {
        if (auto f = c.read())
            c.write(hc.answer(f->seq));
        // Reading on keeps the link open, so the failure the client reports comes from the answer
        // and not from a closed connection.
        while (c.read()) { }
    });
    Socket s(SocketType::Stream, ProtocolType::Tcp);
    s.setReceiveTimeout(2000);
    s.Connect("127.0.0.1", peer.port());
    CompactPrinter p;
    if (hc.code == 0) {
        EXPECT_FALSE(p.Connect(&s, terminal()));
    } else {
        EXPECT_SDK_ERROR(p.Connect(&s, terminal()), hc.code);
    }
    EXPECT_FALSE(p.IsConnected());
    // Nothing may be sent on a printer that did not accept us.
    EXPECT_SDK_ERROR(p.GetVATRate(0), ErrNotConnected);
    // Ends the script's read loop, which runs until the link is gone.
    s.Disconnect(true);
}

INSTANTIATE_TEST_SUITE_P(Cases, SdkCompactPrinterHandshake,
    ::testing::Values(HandshakeCase { "Refused",
                          [](quint16 s) {
                              // The number 101 and its text do not reach the caller here; a
                              // refusal is reported by the return value alone.
                              return refuseFrame(s, { 101, "Seri numarası uyuşmuyor" });
                          },
                          0 },
        HandshakeCase { "OtherTerminal",
            [](quint16 s) {
                // ErrBusy is one of the SDK's own codes and is passed on unchanged, so a caller
                // can tell an occupied printer from a faulty one.
                return errorFrame(s, { ErrBusy, "Yazarkasa meşgul" });
            },
            ErrBusy },
        HandshakeCase { "PrinterFault",
            [](quint16 s) {
                // 42 is the printer's own number, so it is raised under the general code
                // ErrPrinterRefused.
                return errorFrame(s, { 42, "Bellek hatası" });
            },
            ErrPrinterRefused },
        HandshakeCase { "WrongKind",
            [](quint16 s) {
                // The Reply is well formed and its status is 0, yet success in the wrong kind of
                // frame does not open a session.
                return replyFrame(s, { 0, "0" });
            },
            ErrHandshake },
        HandshakeCase { "MalformedWelcome",
            [](quint16 s) { return encodeFrame(FrameKind::Welcome, s, "\x01"); }, ErrProtocol },
        HandshakeCase { "MalformedRefusal",
            [](quint16 s) { return encodeFrame(FrameKind::Refuse, s, "\x01"); }, ErrProtocol }),
    [](const auto& info) { return std::string(info.param.name); });

// A null link is a wrong argument, while a link that exists but was never opened is a missing
// connection. Socket and SerialPort must give the same code for the latter.
TEST(SdkCompactPrinter, ConnectNeedsAnOpenLink)
{
    CompactPrinter p;
    EXPECT_SDK_ERROR(p.Connect(nullptr, terminal()), ErrInvalidArgument);
    Socket never(SocketType::Stream, ProtocolType::Tcp);
    EXPECT_SDK_ERROR(p.Connect(&never, terminal()), ErrNotConnected);
    SerialPort closed;
    EXPECT_SDK_ERROR(p.Connect(&closed, terminal()), ErrNotConnected);
    EXPECT_FALSE(p.IsConnected());
}

// Queries raise here too: their habit of returning a refusal as text applies to answers from a
// printer, and here there is none.
TEST(SdkCompactPrinter, OperationsBeforeConnectRaiseNotConnected)
{
    CompactPrinter p;
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        EXPECT_SDK_ERROR(op.call(p), ErrNotConnected);
    }
}

TEST(SdkCompactPrinter, EveryOperationSendsItsCommandAndReturnsTheReply)
{
    // The reply names the command the printer decoded, while the test expects the name in the
    // table. For GetLogo both must give "0000 GetLogo ığüşöç", which shows that the right command
    // went out and that Turkish text comes back intact.
    Rig rig([](quint16 seq, const Request& r, int) {
        return QList<QByteArray> { replyFrame(
            seq, { 0, QStringLiteral("0000 %1 ığüşöç").arg(commandName(r.command)) }) };
    });
    for (const Operation& op : kOperations)
        EXPECT_EQ(op.call(rig.printer), QStringLiteral("0000 %1 ığüşöç").arg(op.name));
    const Seen& seen = rig.finish();
    // Guards the indexing below, and an equal count also means that no request was repeated.
    ASSERT_EQ(seen.requests.size(), std::size(kOperations));
    for (size_t i = 0; i < std::size(kOperations); ++i) {
        EXPECT_EQ(seen.requests[i], kOperations[i].expected) << kOperations[i].name;
        // Each new request takes the next sequence number.
        if (i > 0) {
            // The sum is computed as int, so the cast is what makes 65535 + 1 compare as 0, the
            // way the 16-bit number wraps.
            EXPECT_EQ(seen.seqs[i], quint16(seen.seqs[i - 1] + 1));
        }
    }
}

// The reply carries both the full response and the bare reason. A query returns the full
// "1|3|Tanımsız departman" as its result; an operation for which isQuery() is false raises
// ErrPrinterRefused with just "Tanımsız departman".
TEST(SdkCompactPrinter, RefusalIsTextForQueriesAndRaisesTheReasonForTheRest)
{
    const QString refusal = QStringLiteral("1|3|Tanımsız departman");
    const QString reason = QStringLiteral("Tanımsız departman");
    // The script refers to `refusal` and `reason` by reference until the rig is gone, so both are
    // declared before it.
    Rig rig([&](quint16 seq, const Request&, int) {
        return QList<QByteArray> { replyFrame(seq, { 3, refusal, reason }) };
    });
    for (const Operation& op : kOperations) {
        if (isQuery(op.expected.command)) {
            EXPECT_EQ(op.call(rig.printer), refusal) << op.name;
        } else {
            const SdkError e = EXPECT_SDK_ERROR(op.call(rig.printer), ErrPrinterRefused);
            EXPECT_EQ(e.description(), reason) << op.name;
        }
    }
    // A refusal is an answer, not a fault: the link stays usable.
    EXPECT_TRUE(rig.printer.IsConnected());
}

TEST(SdkCompactPrinter, RefusalWithoutAReasonRaisesTheResponseText)
{
    Rig rig(replyWith(9, "9 reddedildi"));
    const SdkError e = EXPECT_SDK_ERROR(rig.printer.VoidReceipt(), ErrPrinterRefused);
    EXPECT_EQ(e.description(), QStringLiteral("9 reddedildi"));
}

// A refusal inside a Reply is text to a query, but an Error frame raises for GetVATRate as well.
// ErrBusy and ErrHandshake keep their codes; 7 and -999 both become ErrPrinterRefused, so a
// negative number alone is not enough to be passed on. The description is the printer's text in
// all four cases.
TEST(SdkCompactPrinter, ErrorFramesRaiseEvenForQueries)
{
    const Fault faults[] = { { 7, "Kağıt bitti" }, { ErrBusy, "Yazarkasa meşgul" },
        { ErrHandshake, "Önce bağlantı kurulmalı" }, { -999, "Bilinmeyen" } };
    const int codes[] = { ErrPrinterRefused, ErrBusy, ErrHandshake, ErrPrinterRefused };
    Rig rig([&](quint16 seq, const Request&, int n) {
        // `n` counts deliveries, so faults[n] lines up with codes[i] just as long as each Error
        // frame is taken as final. A repeat would shift the pairs and run past the end of the
        // array.
        return QList<QByteArray> { errorFrame(seq, faults[n]) };
    });
    for (int i = 0; i < 4; ++i) {
        const SdkError e = EXPECT_SDK_ERROR(rig.printer.GetVATRate(1), codes[i]);
        EXPECT_EQ(e.description(), faults[i].reason);
    }
}

// The frames are intact and carry the right sequence number; what is wrong is the content of the
// first two and the kind of the third. The later calls still get ErrProtocol and not
// ErrLinkClosed, so such an answer does not cost the link.
TEST(SdkCompactPrinter, MalformedOrMisplacedAnswersRaiseProtocol)
{
    Rig rig([](quint16 seq, const Request&, int n) {
        if (n == 0)
            return QList<QByteArray> { encodeFrame(FrameKind::Reply, seq, "\x00\x00") };
        if (n == 1)
            return QList<QByteArray> { encodeFrame(FrameKind::Error, seq, "\x01") };
        return QList<QByteArray> { welcomeFrame(seq, { "?" }) };
    });
    EXPECT_SDK_ERROR(rig.printer.GetLogo(0), ErrProtocol);
    EXPECT_SDK_ERROR(rig.printer.GetLogo(0), ErrProtocol);
    EXPECT_SDK_ERROR(rig.printer.GetLogo(0), ErrProtocol);
}

TEST(SdkCompactPrinter, ArgumentsTheWireCannotCarryAreRefusedBeforeSending)
{
    Rig rig(replyWith(0, "0000"));
    const double bad[] = { std::nan(""), INFINITY, -INFINITY };
    for (double price : bad) {
        EXPECT_SDK_ERROR(rig.printer.SetDepartment(1, "A", 1, price, 0), ErrInvalidArgument);
        EXPECT_SDK_ERROR(rig.printer.SaveProduct(1, "A", 1, price, 0, "", 0), ErrInvalidArgument);
    }
    // The text alone fills the whole payload limit. With the command byte and the four-byte length
    // in front of it, the request would be five bytes too long.
    EXPECT_SDK_ERROR(
        rig.printer.PrintJSONDocumentDeptOnly(QString(kMaxPayload, 'x')), ErrInvalidArgument);
    // A call that succeeds afterwards shows that refused arguments leave the session usable. The
    // single request counted next is this one, so none of the seven refused calls reached the
    // printer.
    EXPECT_EQ(rig.printer.OpenDrawer(), QStringLiteral("0000"));
    EXPECT_EQ(rig.finish().requests.size(), 1);
}

TEST(SdkSession, LostReplyIsRepeatedWithTheSameSequence)
{
    // The empty list means silence: the first delivery goes unanswered, the read runs out after
    // 200 ms, and the second delivery gets the reply. The caller sees one successful call. Under a
    // new sequence number the repeat would look like a second Z report.
    Rig rig(
        [](quint16 seq, const Request&, int n) {
            return n == 0 ? QList<QByteArray> {}
                          : QList<QByteArray> { replyFrame(seq, { 0, "0000 tamam" }) };
        },
        200);
    EXPECT_EQ(rig.printer.PrintZReport(), QStringLiteral("0000 tamam"));
    const Seen& seen = rig.finish();
    ASSERT_EQ(seen.seqs.size(), 2);
    EXPECT_EQ(seen.seqs[0], seen.seqs[1]);
    EXPECT_EQ(seen.requests[0], seen.requests[1]);
}

TEST(SdkSession, CorruptedReplyIsRepeatedWithTheSameSequence)
{
    // One flipped bit leaves the length of the reply unchanged, so the damage has to be noticed by
    // the frame's own check. The caller must receive the text of the second, undamaged reply.
    Rig rig([](quint16 seq, const Request&, int n) {
        QByteArray reply = replyFrame(seq, { 0, "0000 tamam" });
        if (n == 0)
            reply[reply.size() - 6] = char(reply[reply.size() - 6] ^ 0x20);
        return QList<QByteArray> { reply };
    });
    EXPECT_EQ(rig.printer.CloseReceipt(false), QStringLiteral("0000 tamam"));
    const Seen& seen = rig.finish();
    ASSERT_EQ(seen.seqs.size(), 2);
    EXPECT_EQ(seen.seqs[0], seen.seqs[1]);
}

// If the second request has number 8, the printer sends answers numbered 7, 15 and 8. The first
// two are read and dropped, and "ikinci" is returned. Without the check on the number, GetLogo(1)
// would return the answer to GetLogo(0).
TEST(SdkSession, AnswersToOtherSequenceNumbersAreIgnored)
{
    Rig rig([](quint16 seq, const Request&, int n) {
        if (n == 0)
            return QList<QByteArray> { replyFrame(seq, { 0, "birinci" }) };
        // A late duplicate of the previous answer arrives ahead of this one.
        return QList<QByteArray> { replyFrame(quint16(seq - 1), { 0, "birinci" }),
            replyFrame(quint16(seq + 7), { 0, "yabancı" }), replyFrame(seq, { 0, "ikinci" }) };
    });
    EXPECT_EQ(rig.printer.GetLogo(0), QStringLiteral("birinci"));
    EXPECT_EQ(rig.printer.GetLogo(1), QStringLiteral("ikinci"));
    // Two deliveries for two calls: skipping a foreign answer means reading on, not asking again.
    EXPECT_EQ(rig.finish().seqs.size(), 2);
}

TEST(SdkSession, BusyFramesHoldALongJobOpen)
{
    // The job lasts twice the read timeout; a keep-alive every 25 ms keeps each read short, so
    // the request is neither repeated nor timed out.
    constexpr int kTimeoutMs = 500;
    int requests = 0;
    ScriptedPeer peer(ScriptedPeer::Kind::Tcp, [&](PeerConn& c) {
        while (auto f = c.read()) {
            if (f->kind == FrameKind::Hello) {
                c.write(welcomeFrame(f->seq, { "" }));
                // The Hello is answered without being counted, so `requests` holds the print
                // requests alone.
                continue;
            }
            ++requests;
            // 2 * 500 / 25 gives 40 keep-alives, 25 ms apart, so the reply comes after at least
            // 1000 ms. A session that ignored busy frames would run out of time at 500 ms and
            // repeat the request.
            for (int i = 0; i < 2 * kTimeoutMs / 25; ++i) {
                c.write(busyFrame(f->seq));
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            c.write(replyFrame(f->seq, { 0, "0000 yazdırıldı" }));
        }
    });
    Socket s(SocketType::Stream, ProtocolType::Tcp);
    s.setReceiveTimeout(kTimeoutMs);
    s.Connect("127.0.0.1", peer.port());
    CompactPrinter p;
    ASSERT_TRUE(p.Connect(&s, terminal()));
    EXPECT_EQ(p.PrintXReport(1), QStringLiteral("0000 yazdırıldı"));
    s.Disconnect(true);
    peer.join();
    EXPECT_EQ(requests, 1);
}

// A failure after the request may have been taken: a query fails as the link did; a command
// that changes the printer says that it may have run, with the link's reason after it.
struct LostAnswerCase {
    const char* name;
    std::function<QString(CompactPrinter&)> call;
    // The code expected from a silent printer; SdkSessionClosed translates it for a link that
    // closes.
    int code;
    QString prefix; // what the description starts with, before the link's reason
};

// Together with the link's reason this gives the full description, for example the outcome
// warning, then ": ", then "Network operation timed out".
QString outcomePrefix()
{
    return outcomeUnknownText() + QStringLiteral(": ");
}

// Both suites below use these two rows, so the difference between a query and a command is checked
// for a printer that stays silent and for one that hangs up.
const LostAnswerCase kLostAnswers[] = {
    { "Query", [](CompactPrinter& p) { return p.GetVATRate(1); }, ErrTimeout, QString() },
    { "Command", [](CompactPrinter& p) { return p.PrintZReport(); }, ErrOutcomeUnknown,
        outcomePrefix() },
};

class SdkSessionSilent : public ::testing::TestWithParam<LostAnswerCase> { };

// Three attempts at 200 ms each make the call fail after about 600 ms. GetVATRate then raises
// ErrTimeout with the link's text alone, PrintZReport raises ErrOutcomeUnknown with the warning in
// front of it.
TEST_P(SdkSessionSilent, PrinterTimesOutAfterThreeAttemptsAndTheLinkIsDropped)
{
    Rig rig([](quint16, const Request&, int) { return QList<QByteArray> {}; }, 200);
    const SdkError e = EXPECT_SDK_ERROR(GetParam().call(rig.printer), GetParam().code);
    EXPECT_EQ(e.description(), GetParam().prefix + QStringLiteral("Network operation timed out"));
    EXPECT_FALSE(rig.printer.IsConnected());
    // Later calls fail at once instead of waiting out the timeouts again.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_SDK_ERROR(rig.printer.GetVATRate(0), ErrLinkClosed);
    // The bound is a single receive timeout, so even one more attempt to read from the silent
    // printer would break it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    const Seen& seen = rig.finish();
    ASSERT_EQ(seen.seqs.size(), 3);
    // All three deliveries must carry the number of the first; a count of 3 rules out a new number
    // on either repeat.
    EXPECT_EQ(seen.seqs.count(seen.seqs[0]), 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, SdkSessionSilent, ::testing::ValuesIn(kLostAnswers),
    [](const auto& info) { return std::string(info.param.name); });

// Damaged input is repeated like silence, up to three deliveries, but the final error names what
// was wrong: ErrBadFrame, not ErrTimeout. The link is dropped in the same way.
TEST(SdkSession, GarbageOnEveryAttemptIsABadFrame)
{
    Rig rig([](quint16, const Request&, int) {
        return QList<QByteArray> { QByteArray("\x02\x05garbage\x02\x09", 11) };
    });
    EXPECT_SDK_ERROR(rig.printer.GetDepartment(1), ErrBadFrame);
    EXPECT_FALSE(rig.printer.IsConnected());
    EXPECT_EQ(rig.finish().seqs.size(), 3);
}

class SdkSessionClosed : public ::testing::TestWithParam<LostAnswerCase> { };

// A printer that keeps no sessions (its Welcome is the first version's) cannot be resumed.
TEST_P(SdkSessionClosed, PrinterClosingTheLinkIsNotRepeated)
{
    int requests = 0;
    ScriptedPeer peer(ScriptedPeer::Kind::Tcp, [&](PeerConn& c) {
        if (auto f = c.read())
            c.write(welcomeFrame(f->seq, { "" }));
        if (c.read())
            ++requests;
        c.close();
    });
    Socket s(SocketType::Stream, ProtocolType::Tcp);
    s.setReceiveTimeout(2000);
    s.Connect("127.0.0.1", peer.port());
    CompactPrinter p;
    ASSERT_TRUE(p.Connect(&s, terminal()));
    // The shared table states the codes for silence. Here a query fails with ErrLinkClosed in
    // place of ErrTimeout, while a command keeps ErrOutcomeUnknown, because it may have run
    // whichever way the answer was lost.
    const int code = GetParam().code == ErrTimeout ? int(ErrLinkClosed) : GetParam().code;
    const SdkError e = EXPECT_SDK_ERROR(GetParam().call(p), code);
    EXPECT_EQ(e.description(),
        GetParam().prefix + QStringLiteral("The remote host closed the connection"));
    EXPECT_FALSE(p.IsConnected());
    // No Disconnect is needed before this join: the script closes the link itself and returns.
    peer.join();
    EXPECT_EQ(requests, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SdkSessionClosed, ::testing::ValuesIn(kLostAnswers),
    [](const auto& info) { return std::string(info.param.name); });

// The same session rules run over a pseudo-terminal in place of a socket, with the port opened by
// the test before Connect, as the printer object requires an open link.
TEST(SdkCompactPrinter, WorksOverASerialLink)
{
    Seen seen;
    ScriptedPeer peer(ScriptedPeer::Kind::Pty, [&](PeerConn& c) {
        sdk_test::servePrinter(c, [&](quint16 seq, const Request& r, int) {
            seen.requests.append(r);
            return QList<QByteArray> { replyFrame(seq, { 0, "0000 seri" }) };
        });
    });
    SerialPort port;
    port.setPortName(peer.ptyName());
    port.setBaudRate(9600);
    port.setReadTimeout(500);
    port.Open();
    CompactPrinter p;
    ASSERT_TRUE(p.Connect(&port, terminal()));
    QString doc;
    for (int i = 0; i < 100; ++i)
        doc += QStringLiteral("  \"Name\": \"ÜRÜN %1\",\r\n").arg(i);
    EXPECT_EQ(p.PrintJSONDocumentDeptOnly(doc), QStringLiteral("0000 seri"));
    port.Close();
    peer.join();
    ASSERT_EQ(seen.requests.size(), 1);
    EXPECT_EQ(seen.requests[0].textArg(0), doc);
}
