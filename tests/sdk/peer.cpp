/*
 * Plays the printer's side of a link with plain POSIX calls, on a thread of its own. The
 * ScriptedPeer constructor opens a loopback listener or a pseudo-terminal and then starts run(),
 * which wraps the descriptor in a PeerConn and hands it to the test's script. PeerConn does not
 * close its descriptor when destroyed, so run() and the destructor track who still owns it, with
 * -1 meaning closed or handed over. Tests that read what the script recorded must call join()
 * first.
 */
#include "peer.h"
#include "sdk/sdkerror.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace sdk_test {

// Frames already buffered are returned before the descriptor is touched, so two frames arriving in
// one read serve two calls. The timeout applies to each wait, not to the whole frame: bytes that
// trickle in start it again.
std::optional<sdk::Frame> PeerConn::read(int timeoutMs)
{
    for (;;) {
        sdk::Frame f;
        if (m_reader.next(f))
            return f;
        pollfd p { m_fd, POLLIN, 0 };
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return std::nullopt;
        char buf[4096];
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0)
            return std::nullopt;
        m_reader.feed(QByteArrayView(buf, n));
        // The terminal has the slave open now, so its close will reach us as end of input.
        if (m_holdFd >= 0) {
            ::close(m_holdFd);
            m_holdFd = -1;
        }
    }
}

void PeerConn::write(const QByteArray& bytes)
{
    // A write may take only part of the bytes, so the loop goes on from where it stopped. Errors
    // end it silently and the rest is not sent.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

void PeerConn::resetClose()
{
    // Linger switched on with zero seconds makes close() drop unsent data and send a reset.
    linger l { 1, 0 };
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

void PeerConn::close()
{
    releaseHold();
    if (m_fd >= 0)
        ::close(m_fd);
    // The -1 makes a second close harmless and tells run() that the script closed the link.
    m_fd = -1;
}

void PeerConn::releaseHold()
{
    if (m_holdFd >= 0)
        ::close(m_holdFd);
    m_holdFd = -1;
}

void servePrinter(PeerConn& conn, const Answer& answer)
{
    // Counts decoded requests only, from 0; handshakes and undecodable payloads do not advance it,
    // so an answer can pick out, say, the second request by count 1.
    int count = 0;
    while (auto f = conn.read()) {
        if (f->kind == sdk::FrameKind::Hello) {
            conn.write(sdk::welcomeFrame(f->seq, { "TEST PRINTER" }));
            continue;
        }
        const auto request = sdk::decodeRequest(f->payload);
        if (!request) {
            conn.write(sdk::errorFrame(f->seq, { sdk::ErrProtocol, "bozuk istek" }));
            continue;
        }
        for (const QByteArray& bytes : answer(f->seq, *request, count++))
            conn.write(bytes);
    }
}

ScriptedPeer::ScriptedPeer(Kind kind, Script script, int connections)
    : m_kind(kind)
    , m_connections(connections)
{
    if (kind == Kind::Tcp) {
        m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, which getsockname then reports.
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&a), len) != 0
            || ::listen(m_listenFd, 1) != 0
            || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(a.sin_port);
    } else {
        m_masterFd = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_masterFd < 0 || ::grantpt(m_masterFd) != 0 || ::unlockpt(m_masterFd) != 0)
            throw std::runtime_error("cannot open a pseudo-terminal");
        // Raw mode turns off echo and line-end translation, which would otherwise alter binary
        // frames.
        termios t {};
        ::tcgetattr(m_masterFd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_masterFd, TCSANOW, &t);
        m_ptyName = QString::fromLocal8Bit(::ptsname(m_masterFd));
        // Until the terminal opens the slave, a master reads as hung up; hold it open meanwhile.
        m_holdFd = ::open(::ptsname(m_masterFd), O_RDWR | O_NOCTTY);
    }
    // Started last, because run() uses the descriptors set up above; the port or terminal name is
    // ready once the constructor returns.
    m_thread = std::thread([this, s = std::move(script)] { run(s); });
}

void ScriptedPeer::run(Script script)
{
    if (m_kind == Kind::Tcp) {
        for (int i = 0; i < m_connections; ++i) {
            // Never wait forever for a terminal that failed before connecting.
            pollfd p { m_listenFd, POLLIN, 0 };
            if (::poll(&p, 1, 10000) <= 0)
                return;
            const int fd = ::accept(m_listenFd, nullptr, nullptr);
            if (fd < 0)
                return;
            PeerConn conn(fd);
            // The listener closes before the last script runs, so a reconnect is refused even
            // while that script is active. With one connection this happens at i = 0.
            if (i + 1 == m_connections) {
                ::close(m_listenFd);
                m_listenFd = -1;
            }
            script(conn);
            conn.close();
        }
    } else {
        PeerConn conn(m_masterFd, m_holdFd);
        // The hold descriptor now belongs to conn; clearing it here keeps the destructor from
        // closing it twice.
        m_holdFd = -1;
        script(conn);
        // The master stays open until the peer is destroyed unless the script closed it.
        if (conn.fd() < 0)
            m_masterFd = -1;
        else
            conn.releaseHold();
    }
}

void ScriptedPeer::join()
{
    // The check lets a test call join() and the destructor call it again.
    if (m_thread.joinable())
        m_thread.join();
}

ScriptedPeer::~ScriptedPeer()
{
    // The thread must end first, since it uses and changes the descriptors closed below.
    join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_masterFd >= 0)
        ::close(m_masterFd);
    if (m_holdFd >= 0)
        ::close(m_holdFd);
}

} // namespace sdk_test
