// The virtual printer driven by the real SDK over TCP and over the pseudo-terminal link.
#include "testutil.h"

#include "emulator/model.h"
#include "sdk/protocol.h"
#include "sdk/sdkerror.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace emutest;
using emulator::ServerOptions;
using emulator::VirtualPrinterThread;

namespace {

constexpr int kTimeoutMs = 1500; // generous for a loaded machine; faults that time out use less
constexpr int kShortTimeoutMs = 250;

ServerOptions withPty()
{
    ServerOptions o;
    o.pty = true;
    return o;
}

// Runs `call` and returns the SdkError code it raised, or 0.
int codeOf(const std::function<void()>& call, QString* message = nullptr)
{
    try {
        call();
    } catch (const sdk::SdkError& e) {
        if (message)
            *message = e.message();
        return e.code();
    }
    return 0;
}

class EmulatorEndToEnd : public ::testing::TestWithParam<Link> {
protected:
    VirtualPrinterThread printer { withPty() };
};

TEST_P(EmulatorEndToEnd, EveryOperation)
{
    Terminal t = connectTerminal(printer, GetParam(), kTimeoutMs);
    ASSERT_TRUE(t.accepted);
    sdk::CompactPrinter& p = *t.printer;

    EXPECT_EQ(p.GetVATRate(3), "0|3|18");
    EXPECT_EQ(p.GetVATRate(9).left(2), "1|");
    EXPECT_EQ(p.GetDepartment(4), "0|1|DEPT 18|4|0.00|0");
    EXPECT_EQ(p.GetLogo(0), QStringLiteral("0|0|NİVRA SANAL YAZARKASA"));
    EXPECT_EQ(p.SetLogo(1, QStringLiteral("ŞUBE 2")), QStringLiteral("0|1|ŞUBE 2"));
    EXPECT_EQ(p.GetLogo(1), QStringLiteral("0|1|ŞUBE 2"));
    EXPECT_EQ(p.SetDepartment(5, "DEPT 10", 5, 1, 1), "0|0|5");
    EXPECT_EQ(p.GetDepartment(5), "0|1|DEPT 10|5|1.00|1");
    EXPECT_EQ(p.SaveProduct(5, "URUN 10", 5, 1, 1, "", 0), "0|0|5");

    EXPECT_EQ(p.PrintDocumentHeader(), "0|0|1");
    EXPECT_EQ(p.PrintJSONDocumentDeptOnly(receiptJson(sampleRows(), 20, 9)), "0|0|1|29.00|29.00|1");
    EXPECT_EQ(p.OpenDrawer(), "0|0|");
    EXPECT_EQ(p.PrintXReport(1), "0|0|2");
    EXPECT_EQ(p.PrintDocumentHeader(), "0|0|3");
    EXPECT_EQ(p.VoidReceipt(), "0|0|3");
    QString message;
    EXPECT_EQ(codeOf([&] { p.CloseReceipt(true); }, &message), sdk::ErrPrinterRefused);
    EXPECT_TRUE(message.contains(QStringLiteral("Açık belge yok"))) << message.toStdString();
    EXPECT_EQ(p.PrintDocumentHeader(), "0|0|4");
    EXPECT_EQ(p.GetPrinterStatus(), "0|0|3|1|4|1|1");
    EXPECT_EQ(p.CloseReceipt(false), "0|0|4");
    EXPECT_EQ(p.PrintZReport(), "0|0|1");
    EXPECT_EQ(p.GetPrinterStatus(), "0|0|5|0|0|2|0");

    const emulator::DeviceState s = printer.state();
    EXPECT_EQ(s.lastZ, 1);
    EXPECT_EQ(s.products.value(5).name, "URUN 10");
    ASSERT_EQ(s.zReports.size(), 1);
    EXPECT_EQ(s.zReports[0].totals.gross(), 2900);
    EXPECT_EQ(s.zReports[0].totals.voids, 1);
    const QString journal = printer.journalText();
    EXPECT_EQ(journal.count(">>> BELGE TAMAMLANDI NO:1\n"), 1);
    EXPECT_EQ(journal.count(">>> BELGE İPTAL NO:3\n"), 1);
    EXPECT_EQ(journal.count(">>> BELGE TAMAMLANDI NO:4\n"), 1);
    EXPECT_TRUE(journal.contains(QStringLiteral("MARLBORO SİGARA")));
}

TEST_P(EmulatorEndToEnd, WrongTerminalNumberIsRefused)
{
    Terminal t = connectTerminal(printer, GetParam(), kTimeoutMs, QStringLiteral("FT40099999"));
    EXPECT_FALSE(t.accepted);
    EXPECT_FALSE(t.printer->IsConnected());
    EXPECT_EQ(codeOf([&] { t.printer->GetVATRate(0); }), sdk::ErrNotConnected);
}

TEST_P(EmulatorEndToEnd, LongPrintKeepsTheTerminalWaiting)
{
    // 30 ms a line makes the receipt take far longer than the read timeout; keep-alives hold it.
    printer.setLineDelay(30);
    Terminal t = connectTerminal(printer, GetParam(), 400);
    ASSERT_TRUE(t.accepted);
    t.printer->PrintDocumentHeader();
    QList<Item> rows;
    for (int i = 0; i < 20; ++i)
        rows.append({ 1 + i % 8, 1, 1.25, QStringLiteral("SATIR %1").arg(i) });
    EXPECT_EQ(t.printer->PrintJSONDocumentDeptOnly(receiptJson(rows, 25)), "0|0|1|25.00|25.00|1");
}

TEST(EmulatorPacedSerial, ReceiptCrossesAtTheLineRate)
{
    ServerOptions o = withPty();
    o.baud = 9600;
    VirtualPrinterThread printer(o);
    // 500 ms is the driver's serial timeout; the document needs far longer to cross the line.
    Terminal t = connectTerminal(printer, Link::Serial, 500);
    ASSERT_TRUE(t.accepted);
    ASSERT_EQ(t.printer->PrintDocumentHeader(), "0|0|1");
    const QString doc = receiptJson(sampleRows() + sampleRows(), 58);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(t.printer->PrintJSONDocumentDeptOnly(doc), "0|0|1|58.00|58.00|1");
    // Paced: no faster than 960 bytes a second (a lower bound, whatever the machine's speed).
    EXPECT_GE(clock.elapsed(), qint64(doc.toUtf8().size()) * 10 * 1000 / 9600 * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Emulator, EmulatorEndToEnd, ::testing::Values(Link::Tcp, Link::Serial),
    [](const auto& info) { return info.param == Link::Tcp ? "Tcp" : "Serial"; });

// A fault switched on, and the SdkError code the terminal must see over TCP and over the serial
// link (where a closed link is a hang-up the terminal only notices as silence).
struct TransportFault {
    const char* name;
    std::function<void(VirtualPrinterThread&)> arm;
    int tcpCode;
    int serialCode;
};

using FaultOnLink = std::tuple<TransportFault, Link>;

std::string faultName(const ::testing::TestParamInfo<FaultOnLink>& info)
{
    return std::string(std::get<0>(info.param).name)
        + (std::get<1>(info.param) == Link::Tcp ? "Tcp" : "Serial");
}

class EmulatorFaults : public ::testing::TestWithParam<FaultOnLink> { };

TEST_P(EmulatorFaults, RaisesItsCode)
{
    const auto& [fault, link] = GetParam();
    VirtualPrinterThread printer { withPty() };
    Terminal t = connectTerminal(printer, link, kShortTimeoutMs);
    ASSERT_TRUE(t.accepted);
    fault.arm(printer);
    EXPECT_EQ(codeOf([&] { t.printer->PrintXReport(1); }),
        link == Link::Tcp ? fault.tcpCode : fault.serialCode);
}

INSTANTIATE_TEST_SUITE_P(Emulator, EmulatorFaults,
    ::testing::Combine(
        // A report that ran but whose answer never arrives may have printed: the driver must
        // not call it a failure.
        ::testing::Values(
            TransportFault { "EveryReplyDropped", [](auto& p) { p.dropNextReplies(-1); },
                sdk::ErrOutcomeUnknown, sdk::ErrOutcomeUnknown },
            TransportFault { "EveryReplyCorrupted", [](auto& p) { p.corruptNextReplies(-1); },
                sdk::ErrOutcomeUnknown, sdk::ErrOutcomeUnknown },
            TransportFault { "EveryLinkClosedMidReply",
                [](auto& p) { p.closeLinkOnNextRequests(-1); }, sdk::ErrOutcomeUnknown,
                sdk::ErrOutcomeUnknown },
            TransportFault { "CommandError",
                [](auto& p) {
                    p.failCommand(sdk::Command::PrintXReport, 21, QStringLiteral("Kağıt bitti"));
                },
                sdk::ErrPrinterRefused, sdk::ErrPrinterRefused }),
        ::testing::Values(Link::Tcp, Link::Serial)),
    faultName);

// Faults the terminal recovers from: the command still runs exactly once.
class EmulatorRecoverable : public ::testing::TestWithParam<FaultOnLink> { };

TEST_P(EmulatorRecoverable, ReceiptPrintsOnce)
{
    const auto& [fault, link] = GetParam();
    VirtualPrinterThread printer { withPty() };
    Terminal t = connectTerminal(printer, link, kShortTimeoutMs);
    ASSERT_TRUE(t.accepted);
    ASSERT_EQ(t.printer->PrintDocumentHeader(), "0|0|1");
    const int before = printer.executedRequests();
    fault.arm(printer);
    EXPECT_EQ(
        t.printer->PrintJSONDocumentDeptOnly(receiptJson(sampleRows(), 29)), "0|0|1|29.00|29.00|1");
    EXPECT_EQ(printer.executedRequests() - before, 1);
    EXPECT_EQ(printer.journalText().count(">>> BELGE TAMAMLANDI NO:1\n"), 1);
    EXPECT_EQ(printer.state().day.receipts, 1);
    // The conversation goes on normally.
    EXPECT_EQ(t.printer->GetVATRate(2), "0|2|8");
}

INSTANTIATE_TEST_SUITE_P(Emulator, EmulatorRecoverable,
    ::testing::Combine(
        ::testing::Values(
            TransportFault { "ReplyDropped", [](auto& p) { p.dropNextReplies(1); }, 0, 0 },
            TransportFault { "ReplyCorrupted", [](auto& p) { p.corruptNextReplies(1); }, 0, 0 },
            TransportFault {
                "GarbageBeforeReply", [](auto& p) { p.garbageBeforeNextReplies(1); }, 0, 0 },
            TransportFault { "TwoRepliesDropped", [](auto& p) { p.dropNextReplies(2); }, 0, 0 },
            // Late beyond two read timeouts, or cut off with the link: the terminal resumes its
            // session over a reopened link and the repeat gets the kept reply.
            TransportFault { "ReplyLate", [](auto& p) { p.setReplyDelay(3000); }, 0, 0 },
            TransportFault {
                "LinkClosedMidReply", [](auto& p) { p.closeLinkOnNextRequests(1); }, 0, 0 }),
        ::testing::Values(Link::Tcp, Link::Serial)),
    faultName);

TEST(EmulatorQueryFaults, RefusedIndicesComeBackAsRefusalTexts)
{
    VirtualPrinterThread printer;
    printer.refuseVatIndex(2);
    printer.refuseLogoIndex(2);
    Terminal t = connectTerminal(printer, Link::Tcp, kTimeoutMs);
    ASSERT_TRUE(t.accepted);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(t.printer->GetVATRate(i).at(0) == QChar('0'), i != 2) << i;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(t.printer->GetLogo(i).at(0) == QChar('0'), i != 2) << i;
    printer.clearFaults();
    EXPECT_EQ(t.printer->GetVATRate(2), "0|2|8");
}

TEST(EmulatorFaultFile, IsReadBeforeEachRequest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("faults.txt");
    auto write = [&](const char* text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    write("# start clean\n");
    ServerOptions o;
    o.faultFile = path;
    VirtualPrinterThread printer(o);
    Terminal t = connectTerminal(printer, Link::Tcp, kShortTimeoutMs);
    ASSERT_TRUE(t.accepted);
    EXPECT_EQ(t.printer->GetVATRate(2), "0|2|8");

    write("refuse-vat = 2, 4\nerror = PrintXReport 21 Kağıt bitti\n");
    EXPECT_EQ(t.printer->GetVATRate(2).left(5), "1|21|");
    EXPECT_EQ(t.printer->GetVATRate(4).left(5), "1|21|");
    EXPECT_EQ(t.printer->GetVATRate(3), "0|3|18");
    QString message;
    EXPECT_EQ(codeOf([&] { t.printer->PrintXReport(1); }, &message), sdk::ErrPrinterRefused);
    EXPECT_TRUE(message.contains(QStringLiteral("Kağıt bitti"))) << message.toStdString();

    write("drop-replies = -1\n");
    EXPECT_EQ(codeOf([&] { t.printer->GetVATRate(0); }), sdk::ErrTimeout);
}

TEST(EmulatorSessions, SecondTerminalIsRefusedUntilTheFirstLeaves)
{
    VirtualPrinterThread printer;
    auto first = std::make_unique<Terminal>(connectTerminal(printer, Link::Tcp, kTimeoutMs));
    ASSERT_TRUE(first->accepted);
    QString message;
    EXPECT_EQ(
        codeOf([&] { connectTerminal(printer, Link::Tcp, kTimeoutMs); }, &message), sdk::ErrBusy);
    EXPECT_TRUE(message.contains(QStringLiteral("başka bir terminale bağlı")))
        << message.toStdString();
    EXPECT_EQ(first->printer->GetVATRate(0), "0|0|0"); // the first is undisturbed

    static_cast<sdk::Socket*>(first->link.get())->Disconnect(false);
    first.reset();
    // The printer notices the hang-up on its own thread; until then it may still say busy.
    int code = sdk::ErrBusy;
    for (int attempt = 0; attempt < 200 && code == sdk::ErrBusy; ++attempt)
        code = codeOf(
            [&] { ASSERT_TRUE(connectTerminal(printer, Link::Tcp, kTimeoutMs).accepted); });
    EXPECT_EQ(code, 0);
}

TEST(EmulatorSessions, SilentConnectionsDoNotLockATerminalOut)
{
    VirtualPrinterThread printer;
    // Clients that connect and never speak, far more than the printer keeps links for.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    auto flood = [&] {
        for (int i = 0; i < 40; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(printer.host(), quint16(printer.port()));
            ASSERT_TRUE(silent.back()->waitForConnected(5000));
        }
    };
    flood();
    Terminal t = connectTerminal(printer, Link::Tcp, kTimeoutMs);
    ASSERT_TRUE(t.accepted);
    // The terminal that holds the printer keeps it through a further flood.
    flood();
    EXPECT_EQ(t.printer->GetVATRate(3), "0|3|18");
    // And a newcomer still gets the printer's answer, not a dropped connection.
    QString message;
    EXPECT_EQ(
        codeOf([&] { connectTerminal(printer, Link::Tcp, kTimeoutMs); }, &message), sdk::ErrBusy)
        << message.toStdString();
}

// A terminal that sends requests and never reads the replies: the printer must not buffer them
// without end. It drops that link and is free for the next terminal.
TEST(EmulatorSessions, TerminalThatNeverReadsIsDroppedNotBufferedForever)
{
    ServerOptions options;
    options.maxUnsentBytes = 32 * 1024;
    VirtualPrinterThread printer { options };

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // A small receive window keeps the replies on the printer's side instead of in our kernel.
    const int rcvbuf = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    const timeval sendLimit { 10, 0 }; // a bound against a hang, not a measurement
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(printer.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

    sdk::Hello hello;
    hello.version = sdk::kProtocolVersion1;
    hello.terminalNo = printer.serialNumber();
    auto sendAll = [fd](const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n
                = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    };
    ASSERT_TRUE(sendAll(sdk::helloFrame(1, hello)));
    // Far more replies than the limit and every buffer between us could hold.
    bool dropped = false;
    quint16 seq = 2;
    for (int batch = 0; batch < 400 && !dropped; ++batch) {
        QByteArray requests;
        for (int i = 0; i < 1000; ++i) {
            requests += sdk::requestFrame(seq, { sdk::Command::GetVATRate, { qint32(seq % 9) } });
            seq = seq == 0xffff ? 2 : seq + 1;
        }
        dropped = !sendAll(requests);
    }
    ::close(fd);
    EXPECT_TRUE(dropped);

    // The dropped link let go of the printer.
    Terminal t = connectTerminal(printer, Link::Tcp, kTimeoutMs);
    EXPECT_TRUE(t.accepted);
    EXPECT_EQ(t.printer->GetVATRate(3), "0|3|18");
}

TEST(EmulatorSessions, BusyRefusalOnTheSerialLinkLeavesItListening)
{
    VirtualPrinterThread printer { withPty() };
    auto holder = std::make_unique<Terminal>(connectTerminal(printer, Link::Tcp, kTimeoutMs));
    ASSERT_TRUE(holder->accepted);
    // A POS program that keeps its serial port open and asks again later.
    sdk::SerialPort port;
    port.setPortName(printer.ptyPath());
    port.setReadTimeout(kTimeoutMs);
    port.Open();
    sdk::DeviceInfo info;
    info.setTerminalNo(printer.serialNumber());
    sdk::CompactPrinter p;
    EXPECT_EQ(codeOf([&] { p.Connect(&port, info); }), sdk::ErrBusy);

    static_cast<sdk::Socket*>(holder->link.get())->Disconnect(false);
    holder.reset();
    // The printer notices the hang-up on its own thread; until then it may still say busy.
    int code = sdk::ErrBusy;
    bool accepted = false;
    for (int attempt = 0; attempt < 200 && code == sdk::ErrBusy; ++attempt)
        code = codeOf([&] { accepted = p.Connect(&port, info); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(p.GetVATRate(3), "0|3|18");
}

// Raw frames on a plain socket: what no SDK would send.
class EmulatorRawLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        socket.connectToHost(printer.host(), quint16(printer.port()));
        ASSERT_TRUE(socket.waitForConnected(5000));
    }
    sdk::Frame nextFrame()
    {
        sdk::FrameReader reader;
        sdk::Frame f;
        while (!reader.next(f)) {
            if (!socket.waitForReadyRead(5000))
                return { sdk::FrameKind::Request, 0xFFFF, {} };
            reader.feed(socket.readAll());
        }
        return f;
    }
    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
    }
    sdk::Hello makeHello(quint8 version = sdk::kProtocolVersion,
        const QString& session = QStringLiteral("0123456789abcdef0123456789abcdef"),
        bool resume = false)
    {
        sdk::Hello h;
        h.version = version;
        h.terminalNo = printer.serialNumber();
        if (version >= 2) {
            h.sessionId = session;
            h.resume = resume;
        }
        return h;
    }
    // Sends Hello and returns the Welcome's "resumed" (nothing when it is no Welcome of the
    // Hello's version).
    std::optional<bool> handshake(const sdk::Hello& h, quint16 seq = 1)
    {
        send(sdk::helloFrame(seq, h));
        const sdk::Frame f = nextFrame();
        if (f.kind != sdk::FrameKind::Welcome || f.seq != seq)
            return std::nullopt;
        const auto w = sdk::decodeWelcome(f.payload, h.version);
        if (!w)
            return std::nullopt;
        return w->resumed;
    }
    QString replyText(const sdk::Frame& f)
    {
        const auto r = f.kind == sdk::FrameKind::Reply ? sdk::decodeReply(f.payload) : std::nullopt;
        return r ? r->text : QStringLiteral("<%1>").arg(sdk::frameKindName(f.kind));
    }
    ServerOptions options()
    {
        ServerOptions o;
        // Only the silent test waits this long; the others talk without pause.
        o.idleTimeoutMs = 1000;
        return o;
    }
    VirtualPrinterThread printer { options() };
    QTcpSocket socket;
};

TEST_F(EmulatorRawLink, RequestBeforeHandshakeIsAnError)
{
    send(sdk::requestFrame(7, { sdk::Command::PrintZReport, {} }));
    const sdk::Frame f = nextFrame();
    ASSERT_EQ(f.kind, sdk::FrameKind::Error);
    EXPECT_EQ(f.seq, 7);
    EXPECT_EQ(sdk::decodeFault(f.payload)->code, sdk::ErrHandshake);
    EXPECT_EQ(printer.state().lastZ, 0);
}

TEST_F(EmulatorRawLink, GarbageAndOversizedFramesAreSkipped)
{
    QByteArray junk("\x02\x04\x00\x01\x7f\xff\xff\xff\x00", 9); // a length far above the limit
    junk += QByteArray(5000, '\x02');
    junk += QByteArray::fromHex("deadbeef00ff");
    send(junk);
    sdk::Hello hello = makeHello();
    send(sdk::helloFrame(1, hello));
    const sdk::Frame welcome = nextFrame();
    EXPECT_EQ(welcome.kind, sdk::FrameKind::Welcome);
    EXPECT_EQ(welcome.seq, 1);
    // A well-formed frame with a payload that is no request.
    send(sdk::encodeFrame(sdk::FrameKind::Request, 2, QByteArray("\xee", 1)));
    const sdk::Frame err = nextFrame();
    ASSERT_EQ(err.kind, sdk::FrameKind::Error);
    EXPECT_EQ(sdk::decodeFault(err.payload)->code, sdk::ErrProtocol);
    send(sdk::requestFrame(3, { sdk::Command::GetVATRate, { qint32(5) } }));
    const sdk::Frame reply = nextFrame();
    ASSERT_EQ(reply.kind, sdk::FrameKind::Reply);
    EXPECT_EQ(sdk::decodeReply(reply.payload)->text, "0|5|20");
}

TEST_F(EmulatorRawLink, SilentTerminalLosesThePrinter)
{
    // A terminal that takes the printer and then falls silent: the idle timeout frees it.
    sdk::Hello hello = makeHello();
    send(sdk::helloFrame(1, hello));
    ASSERT_EQ(nextFrame().kind, sdk::FrameKind::Welcome);
    EXPECT_TRUE(
        socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(10000));
    Terminal t = connectTerminal(printer, Link::Tcp, kTimeoutMs);
    EXPECT_TRUE(t.accepted);
}

TEST_F(EmulatorRawLink, RepeatedSequenceIsAnsweredFromTheLastReply)
{
    sdk::Hello hello = makeHello();
    send(sdk::helloFrame(1, hello));
    ASSERT_EQ(nextFrame().kind, sdk::FrameKind::Welcome);
    send(sdk::requestFrame(2, { sdk::Command::PrintDocumentHeader, {} }));
    const sdk::Frame first = nextFrame();
    send(sdk::requestFrame(2, { sdk::Command::PrintDocumentHeader, {} }));
    const sdk::Frame again = nextFrame();
    EXPECT_EQ(first, again);
    EXPECT_EQ(sdk::decodeReply(again.payload)->text, "0|0|1");
    EXPECT_EQ(printer.state().lastDocument, 1);
    // A new handshake starts a new conversation: sequence 2 is a new request there.
    send(sdk::helloFrame(1, hello));
    ASSERT_EQ(nextFrame().kind, sdk::FrameKind::Welcome);
    send(sdk::requestFrame(2, { sdk::Command::VoidReceipt, {} }));
    EXPECT_EQ(sdk::decodeReply(nextFrame().payload)->text, "0|0|1");
}

// A repeated sequence number carrying another request is the terminal's error, in either
// version of the protocol: never answered with the kept reply, never run.
TEST_F(EmulatorRawLink, RepeatWithADifferentRequestIsAProtocolError)
{
    for (const quint8 version : { sdk::kProtocolVersion1, sdk::kProtocolVersion }) {
        SCOPED_TRACE(int(version));
        ASSERT_TRUE(handshake(makeHello(version)).has_value());
        send(sdk::requestFrame(2, { sdk::Command::GetPrinterStatus, {} }));
        const QString status = replyText(nextFrame());
        send(sdk::requestFrame(2, { sdk::Command::PrintZReport, {} }));
        const sdk::Frame err = nextFrame();
        ASSERT_EQ(err.kind, sdk::FrameKind::Error);
        EXPECT_EQ(err.seq, 2);
        const auto fault = sdk::decodeFault(err.payload);
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->code, sdk::ErrProtocol);
        EXPECT_TRUE(fault->reason.contains(QStringLiteral("farklı bir istek")))
            << fault->reason.toStdString();
        EXPECT_EQ(printer.state().lastZ, 0);
        // The true repeat is still answered from the kept reply.
        send(sdk::requestFrame(2, { sdk::Command::GetPrinterStatus, {} }));
        EXPECT_EQ(replyText(nextFrame()), status);
    }
}

// Sessions: a fresh one never gets an earlier conversation's reply, a resumed one does, across
// links; a version-1 Hello gets the first version's Welcome.
TEST_F(EmulatorRawLink, OnlyAResumedSessionIsAnsweredFromItsKeptExchange)
{
    const QString a = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const QString b = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    EXPECT_EQ(handshake(makeHello(sdk::kProtocolVersion1)), std::optional<bool>(false));
    EXPECT_EQ(handshake(makeHello(2, a)), std::optional<bool>(false));
    send(sdk::requestFrame(2, { sdk::Command::PrintDocumentHeader, {} }));
    const sdk::Frame header = nextFrame();
    EXPECT_EQ(replyText(header), "0|0|1");

    // Another session, same sequence number and request: it runs (and is refused, since the
    // document is open), it is not answered with session a's reply.
    EXPECT_EQ(handshake(makeHello(2, b)), std::optional<bool>(false));
    send(sdk::requestFrame(2, { sdk::Command::PrintDocumentHeader, {} }));
    EXPECT_EQ(replyText(nextFrame()).left(4), "1|1|");

    // Session a resumes over a new link: its kept reply, byte for byte, nothing runs.
    socket.abort();
    socket.connectToHost(printer.host(), quint16(printer.port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    const int executed = printer.executedRequests();
    std::optional<bool> resumed;
    // The printer may still hold session b's link for a moment; it then says busy.
    for (int i = 0; i < 200 && !resumed; ++i) {
        resumed = handshake(makeHello(2, a, true), 2);
        if (!resumed) {
            socket.abort();
            socket.connectToHost(printer.host(), quint16(printer.port()));
            ASSERT_TRUE(socket.waitForConnected(5000));
        }
    }
    EXPECT_EQ(resumed, std::optional<bool>(true));
    send(sdk::requestFrame(2, { sdk::Command::PrintDocumentHeader, {} }));
    EXPECT_EQ(nextFrame(), header);
    EXPECT_EQ(printer.executedRequests(), executed);

    // Asking to resume a session the printer does not know starts it afresh.
    EXPECT_EQ(handshake(makeHello(2, QStringLiteral("cccccccccccccccccccccccccccccccc"), true)),
        std::optional<bool>(false));
    // So does a fresh Hello under a known id: a's exchange is forgotten.
    EXPECT_EQ(handshake(makeHello(2, a)), std::optional<bool>(false));
    send(sdk::requestFrame(2, { sdk::Command::PrintDocumentHeader, {} }));
    EXPECT_EQ(replyText(nextFrame()).left(4), "1|1|");
    EXPECT_EQ(printer.state().lastDocument, 1);
}

// What the printer finds at the path given for its pty's symlink, and whether it starts there.
struct PtyLinkCase {
    const char* what;
    std::function<void(const QString& path, const QString& dir)> prepare;
    bool starts;
};

TEST(EmulatorPtyLink, ReplacesOnlyASymlink)
{
    const PtyLinkCase cases[] = {
        { "nothing", [](const QString&, const QString&) {}, true },
        { "a stale symlink",
            [](const QString& path, const QString& dir) {
                ASSERT_TRUE(QFile::link(dir + QStringLiteral("/gone"), path));
            },
            true },
        { "a file",
            [](const QString& path, const QString&) {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("precious");
            },
            false },
        { "a folder", [](const QString& path, const QString&) { ASSERT_TRUE(QDir().mkdir(path)); },
            false },
    };
    for (const PtyLinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fp300"));
        c.prepare(path, dir.path());
        ServerOptions o = withPty();
        o.ptyLink = path;
        std::unique_ptr<VirtualPrinterThread> printer;
        try {
            printer = std::make_unique<VirtualPrinterThread>(o);
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(printer != nullptr, c.starts);
        if (printer) {
            EXPECT_TRUE(QFileInfo(path).isSymLink());
            Terminal t = connectTerminal(*printer, Link::Serial, kTimeoutMs);
            EXPECT_TRUE(t.accepted);
            t = {};
            printer.reset();
            EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
        } else {
            EXPECT_FALSE(QFileInfo(path).isSymLink());
            EXPECT_TRUE(QFileInfo::exists(path));
        }
    }
    // What is in the file it refused stays as it was.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fp300"));
    cases[2].prepare(path, dir.path());
    ServerOptions o = withPty();
    o.ptyLink = path;
    EXPECT_THROW(VirtualPrinterThread { o }, std::runtime_error);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "precious");
}

TEST(EmulatorPtyLink, LeavesALinkThatIsNoLongerItsOwn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fp300"));
    ServerOptions o = withPty();
    o.ptyLink = path;
    {
        VirtualPrinterThread printer(o);
        // Another printer took the name meanwhile.
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("other")), path));
    }
    EXPECT_EQ(QFileInfo(path).symLinkTarget().toStdString(),
        dir.filePath(QStringLiteral("other")).toStdString());
}

TEST(EmulatorRestart, NewInstanceOnTheSameStateKeepsEverything)
{
    QTemporaryDir dir;
    ServerOptions o;
    o.statePath = dir.filePath("state.json");
    emulator::DeviceState before;
    {
        VirtualPrinterThread printer(o);
        Terminal t = connectTerminal(printer, Link::Tcp, kTimeoutMs);
        ASSERT_TRUE(t.accepted);
        t.printer->SetDepartment(6, "TEKSTİL", 8, 2, 0);
        t.printer->SaveProduct(77, "GÖMLEK", 6, 99.9, 0, "869", 2);
        t.printer->SetLogo(3, "KADIKÖY");
        t.printer->PrintDocumentHeader();
        t.printer->PrintJSONDocumentDeptOnly(receiptJson(sampleRows(), 29));
        t.printer->PrintZReport();
        t.printer->PrintDocumentHeader();
        t.printer->PrintJSONDocumentDeptOnly(receiptJson({ { 6, 2, 10 } }, 50));
        before = printer.state();
    }
    VirtualPrinterThread printer(o);
    EXPECT_TRUE(printer.state() == before);
    Terminal t = connectTerminal(printer, Link::Tcp, kTimeoutMs);
    ASSERT_TRUE(t.accepted);
    EXPECT_EQ(t.printer->GetDepartment(6), QStringLiteral("0|1|TEKSTİL|8|2.00|0"));
    EXPECT_EQ(t.printer->GetLogo(3), QStringLiteral("0|3|KADIKÖY"));
    EXPECT_EQ(t.printer->GetVATRate(7), "0|7|12");
    EXPECT_EQ(printer.state().products.value(77).price, 9990);
    EXPECT_EQ(printer.state().lastZ, 1);
    EXPECT_EQ(printer.state().day.byVat.value(8).gross, 2000);
    EXPECT_EQ(t.printer->PrintZReport(), "0|0|2");
}

} // namespace
