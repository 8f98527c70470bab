// Socket and SerialPort: every link fault produced for real and turned into its own code.
#include "expect.h"
#include "peer.h"
#include "sdk/links.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace sdk;
using sdk_test::PeerConn;
using sdk_test::ScriptedPeer;

namespace {

// Collects bytes from a link until one frame is complete.
Frame readFrame(CommLink& link)
{
    FrameReader reader;
    Frame f;
    while (!reader.next(f))
        reader.feed(link.readSome());
    return f;
}

// Echoes every frame back until the terminal goes away.
void echo(PeerConn& c)
{
    while (auto f = c.read())
        c.write(encodeFrame(*f));
}

} // namespace

TEST(SdkSocket, RefusedPort)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    server.close();
    Socket s(SocketType::Stream, ProtocolType::Tcp);
    const SdkError e = EXPECT_SDK_ERROR(s.Connect("127.0.0.1", port), ErrConnectionRefused);
    EXPECT_EQ(e.description(), QStringLiteral("Connection refused"));
    EXPECT_FALSE(s.Connected());
}

TEST(SdkSocket, UnknownHost)
{
    Socket s(SocketType::Stream, ProtocolType::Tcp);
    const SdkError e = EXPECT_SDK_ERROR(s.Connect("no-such-host.invalid", 4444), ErrHostNotFound);
    EXPECT_EQ(e.description(), QStringLiteral("Host not found"));
}

TEST(SdkSocket, PortOutOfRangeIsRefusedNotTruncated)
{
    for (int port : { -1, 65536, 65536 + 4444, 2147483647 }) {
        Socket s(SocketType::Stream, ProtocolType::Tcp);
        const SdkError e = EXPECT_SDK_ERROR(s.Connect("127.0.0.1", port), ErrInvalidArgument);
        EXPECT_TRUE(e.description().contains(QString::number(port))) << e.what();
        EXPECT_FALSE(s.Connected());
    }
}

TEST(SdkSocket, OtherSystemErrorsAreIoWithTheSystemText)
{
    // A broadcast address cannot be connected to: neither refused nor unknown, just an error.
    Socket s(SocketType::Stream, ProtocolType::Tcp);
    const SdkError e = EXPECT_SDK_ERROR(s.Connect("255.255.255.255", 4444), ErrIo);
    EXPECT_FALSE(e.description().isEmpty());
}

TEST(SdkSocket, UnconnectedSocketRefusesTraffic)
{
    Socket s(SocketType::Stream, ProtocolType::Tcp);
    EXPECT_SDK_ERROR(s.writeAll("x"), ErrNotConnected);
    EXPECT_SDK_ERROR(s.readSome(), ErrNotConnected);
    s.Disconnect(true);
}

TEST(SdkSocket, EchoRoundTripAndReconnect)
{
    for (int round = 0; round < 2; ++round) {
        ScriptedPeer peer(ScriptedPeer::Kind::Tcp, echo);
        Socket s(SocketType::Stream, ProtocolType::Tcp);
        s.setReceiveTimeout(2000);
        s.Connect("localhost", peer.port());
        ASSERT_TRUE(s.Connected());
        EXPECT_TRUE(s.describe().contains(QString::number(peer.port())));
        const QByteArray big(200000, 'q');
        s.writeAll(encodeFrame(FrameKind::Request, 1, big));
        EXPECT_EQ(readFrame(s).payload, big);
        s.Disconnect(true);
        EXPECT_FALSE(s.Connected());
    }
}

// A peer that sends more than one read hands over: every byte arrives, in bounded pieces.
TEST(SdkSocket, ALargeBurstArrivesWholeInBoundedReads)
{
    const QByteArray burst(3 * 1024 * 1024 + 17, 'b');
    ScriptedPeer peer(ScriptedPeer::Kind::Tcp, [&](PeerConn& c) {
        c.write(burst);
        c.read(); // until the terminal hangs up
    });
    Socket s(SocketType::Stream, ProtocolType::Tcp);
    s.setReceiveTimeout(2000);
    s.Connect("127.0.0.1", peer.port());
    QByteArray got;
    while (got.size() < burst.size()) {
        const QByteArray piece = s.readSome();
        ASSERT_FALSE(piece.isEmpty());
        EXPECT_LE(piece.size(), 1024 * 1024);
        got += piece;
    }
    EXPECT_EQ(got, burst);
    s.Disconnect(true);
}

TEST(SdkSocket, SilentPeerTimesOutAndTheLinkStays)
{
    ScriptedPeer peer(ScriptedPeer::Kind::Tcp, [](PeerConn& c) {
        while (c.read()) { }
    });
    Socket s(SocketType::Stream, ProtocolType::Tcp);
    s.setReceiveTimeout(200);
    s.Connect("127.0.0.1", peer.port());
    s.writeAll(encodeFrame(FrameKind::Busy, 1, {}));
    const SdkError e = EXPECT_SDK_ERROR(s.readSome(), ErrTimeout);
    EXPECT_EQ(e.description(), QStringLiteral("Network operation timed out"));
    EXPECT_TRUE(s.Connected());
    s.Disconnect(true);
}

TEST(SdkSocket, PeerClosingTheLink)
{
    ScriptedPeer peer(ScriptedPeer::Kind::Tcp, [](PeerConn& c) { c.close(); });
    Socket s(SocketType::Stream, ProtocolType::Tcp);
    s.setReceiveTimeout(2000);
    s.Connect("127.0.0.1", peer.port());
    const SdkError e = EXPECT_SDK_ERROR(s.readSome(), ErrLinkClosed);
    EXPECT_EQ(e.description(), QStringLiteral("The remote host closed the connection"));
}

// A terminal that writes after the printer already hung up gets a reset back; the kernel
// reports that as EPIPE, which is still the peer closing the link, not an unknown fault. On the
// loopback the peer's close has reached this socket when join() returns, and the reset the write
// draws comes back before the write returns; the read waits for it in any case.
TEST(SdkSocket, WritingAfterThePeerHungUpIsLinkClosed)
{
    ScriptedPeer peer(ScriptedPeer::Kind::Tcp, [](PeerConn& c) { c.close(); });
    Socket s(SocketType::Stream, ProtocolType::Tcp);
    s.setReceiveTimeout(2000);
    s.Connect("127.0.0.1", peer.port());
    peer.join();
    try {
        s.writeAll(encodeFrame(FrameKind::Busy, 1, {}));
    } catch (const SdkError& e) {
        EXPECT_EQ(e.code(), ErrLinkClosed) << e.message().toStdString();
        return;
    }
    EXPECT_SDK_ERROR(s.readSome(), ErrLinkClosed);
    EXPECT_FALSE(s.Connected());
}

TEST(SdkSocket, PeerResettingTheLink)
{
    ScriptedPeer peer(ScriptedPeer::Kind::Tcp, [](PeerConn& c) {
        c.read();
        c.resetClose();
    });
    Socket s(SocketType::Stream, ProtocolType::Tcp);
    s.setReceiveTimeout(2000);
    s.Connect("127.0.0.1", peer.port());
    s.writeAll(encodeFrame(FrameKind::Busy, 1, {}));
    const SdkError e = EXPECT_SDK_ERROR(s.readSome(), ErrConnectionReset);
    EXPECT_EQ(e.description(), QStringLiteral("Connection reset by peer"));
    EXPECT_FALSE(s.Connected());
}

TEST(SdkSerialPort, MissingPortGivesTheSystemText)
{
    for (const char* name : { "/dev/ttyNIVRA_NO_SUCH_PORT", "COM4" }) {
        SerialPort p;
        p.setPortName(name);
        p.setBaudRate(9600);
        const SdkError e = EXPECT_SDK_ERROR(p.Open(), ErrPortOpen);
        EXPECT_EQ(e.description(), QStringLiteral("No such file or directory")) << name;
        EXPECT_FALSE(p.IsOpen());
    }
}

TEST(SdkSerialPort, BaudRateMustBePositive)
{
    ScriptedPeer peer(ScriptedPeer::Kind::Pty, [](PeerConn&) {});
    for (int baud : { 0, -9600 }) {
        SerialPort p;
        p.setPortName(peer.ptyName());
        p.setBaudRate(baud);
        EXPECT_SDK_ERROR(p.Open(), ErrInvalidArgument);
        EXPECT_FALSE(p.IsOpen());
    }
}

TEST(SdkSerialPort, ClosedPortRefusesTraffic)
{
    SerialPort p;
    EXPECT_SDK_ERROR(p.writeAll("x"), ErrNotConnected);
    EXPECT_SDK_ERROR(p.readSome(), ErrNotConnected);
}

TEST(SdkSerialPort, PseudoTerminalExchangeTimeoutAndRecovery)
{
    ScriptedPeer peer(ScriptedPeer::Kind::Pty, echo);
    SerialPort p;
    p.setPortName(peer.ptyName());
    p.setBaudRate(19200);
    p.setReadTimeout(200);
    p.Open();
    ASSERT_TRUE(p.IsOpen());
    EXPECT_TRUE(p.describe().contains(peer.ptyName()));

    // A second terminal cannot take the same port.
    SerialPort other;
    other.setPortName(peer.ptyName());
    EXPECT_SDK_ERROR(other.Open(), ErrPortOpen);
    EXPECT_SDK_ERROR(p.Open(), ErrPortOpen);

    const QByteArray doc(1000, 'd');
    p.writeAll(encodeFrame(FrameKind::Request, 1, doc));
    EXPECT_EQ(readFrame(p).payload, doc);

    EXPECT_SDK_ERROR(p.readSome(), ErrTimeout);
    // The timeout must not stick to the port: the next exchange works.
    p.writeAll(encodeFrame(FrameKind::Request, 2, "again"));
    EXPECT_EQ(readFrame(p).payload, QByteArray("again"));
    p.Close();
    EXPECT_FALSE(p.IsOpen());
}

TEST(SdkSerialPort, PeerClosingThePseudoTerminal)
{
    ScriptedPeer peer(ScriptedPeer::Kind::Pty, [](PeerConn& c) {
        c.read();
        c.close();
    });
    SerialPort p;
    p.setPortName(peer.ptyName());
    p.setReadTimeout(2000);
    p.Open();
    p.writeAll(encodeFrame(FrameKind::Busy, 1, {}));
    peer.join();
    EXPECT_SDK_ERROR(p.readSome(), ErrLinkClosed);
}

// A virtual printer started again gets a new pseudo-terminal and points its fixed name (a
// symbolic link) at it: after the hang-up the port opens that name again and reaches it.
TEST(SdkSerialPort, ReopenAfterAHangUpFollowsTheReplacedLink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("fp300")));
    auto first = std::make_unique<ScriptedPeer>(ScriptedPeer::Kind::Pty, [](PeerConn& c) {
        if (auto f = c.read())
            c.write(encodeFrame(*f));
        // A hang-up throws away what the terminal has not read yet: close once it said so.
        c.read();
        c.close();
    });
    ASSERT_EQ(::symlink(first->ptyName().toLocal8Bit().constData(), name.constData()), 0);
    SerialPort p;
    p.setPortName(QFile::decodeName(name));
    p.setReadTimeout(2000);
    p.Open();
    p.writeAll(encodeFrame(FrameKind::Request, 1, "before"));
    EXPECT_EQ(readFrame(p).payload, QByteArray("before"));
    p.writeAll(encodeFrame(FrameKind::Request, 2, "hang up"));
    first->join();
    EXPECT_SDK_ERROR(p.readSome(), ErrLinkClosed);

    ScriptedPeer second(ScriptedPeer::Kind::Pty, echo);
    ASSERT_EQ(::unlink(name.constData()), 0);
    ASSERT_EQ(::symlink(second.ptyName().toLocal8Bit().constData(), name.constData()), 0);
    ASSERT_TRUE(p.reopen());
    EXPECT_TRUE(p.IsOpen());
    p.writeAll(encodeFrame(FrameKind::Request, 3, "after"));
    EXPECT_EQ(readFrame(p).payload, QByteArray("after"));
    p.Close();
}

// A printer killed leaves its link naming its pseudo-terminal's number, which goes to the next
// pseudo-terminal opened anywhere: another printer's, or a test's. Opening the link then would
// talk to that program, whose printer would take this terminal's requests for its own terminal's
// (and its replies would go to whichever reads first). The number taken again shows in the
// pseudo-terminal's node, made after the link; changing the node (chmod) stands in for that here.
TEST(SdkSerialPort, LinkOlderThanItsPseudoTerminalIsNotOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScriptedPeer peer(ScriptedPeer::Kind::Pty, echo);
    const QByteArray pty = peer.ptyName().toLocal8Bit();
    const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("fp300")));
    ASSERT_EQ(::symlink(pty.constData(), name.constData()), 0);
    auto changed
        = [](const struct stat& st) { return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec); };
    struct stat link = {};
    struct stat node = {};
    ASSERT_EQ(::lstat(name.constData(), &link), 0);
    // The clock the kernel stamps nodes with ticks every few milliseconds.
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(::stat(pty.constData(), &node), 0);
        if (changed(node) > changed(link))
            break;
        ASSERT_EQ(::chmod(pty.constData(), node.st_mode & 07777), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(changed(node), changed(link));

    SerialPort p;
    p.setPortName(QFile::decodeName(name));
    p.setReadTimeout(2000);
    const SdkError e = EXPECT_SDK_ERROR(p.Open(), ErrPortOpen);
    EXPECT_TRUE(e.description().contains(QFile::decodeName(name))) << e.what();
    EXPECT_FALSE(p.IsOpen());

    // A link made for the pseudo-terminal as it is now leads to it.
    ASSERT_EQ(::unlink(name.constData()), 0);
    ASSERT_EQ(::symlink(pty.constData(), name.constData()), 0);
    p.Open();
    ASSERT_TRUE(p.IsOpen());
    p.writeAll(encodeFrame(FrameKind::Request, 1, "here"));
    EXPECT_EQ(readFrame(p).payload, QByteArray("here"));
    p.Close();
}

struct GoneCase {
    const char* name;
    bool viaLink; // the port is named by a link that nobody replaces
};

class SdkSerialPortGone : public ::testing::TestWithParam<GoneCase> { };

// The pseudo-terminal hung up and nothing took its place. Its number goes to the next one opened
// anywhere, so its own name is never opened again, and a link still naming it is waited on for
// one read timeout only.
TEST_P(SdkSerialPortGone, ReopenRaisesLinkClosed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScriptedPeer peer(ScriptedPeer::Kind::Pty, [](PeerConn& c) {
        c.read();
        c.close();
    });
    QString name = peer.ptyName();
    if (GetParam().viaLink) {
        name = dir.filePath(QStringLiteral("fp300"));
        ASSERT_EQ(::symlink(peer.ptyName().toLocal8Bit().constData(),
                      QFile::encodeName(name).constData()),
            0);
    }
    SerialPort p;
    p.setPortName(name);
    p.setReadTimeout(300);
    p.Open();
    p.writeAll(encodeFrame(FrameKind::Busy, 1, {}));
    peer.join();
    EXPECT_SDK_ERROR(p.readSome(), ErrLinkClosed);
    EXPECT_SDK_ERROR(p.reopen(), ErrLinkClosed);
    EXPECT_FALSE(p.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Cases, SdkSerialPortGone,
    ::testing::Values(GoneCase { "PtyName", false }, GoneCase { "StaleLink", true }),
    [](const auto& info) { return std::string(info.param.name); });
