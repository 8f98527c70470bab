#pragma once
// A scripted printer for link and session tests: a plain thread on a POSIX descriptor (a TCP
// connection on loopback or a pseudo-terminal master) that runs a test's script, so faults such
// as a dropped, corrupted or stale reply happen on a real link at a chosen moment.
#include "sdk/codec.h"
#include "sdk/protocol.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <thread>

namespace sdk_test {

class PeerConn {
public:
    explicit PeerConn(int fd, int holdFd = -1)
        : m_fd(fd)
        , m_holdFd(holdFd)
    {
    }
    // The next frame from the terminal; nothing when the link closes or stays silent.
    std::optional<sdk::Frame> read(int timeoutMs = 5000);
    void write(const QByteArray& bytes);
    // Closes a TCP connection with a reset instead of an orderly close.
    void resetClose();
    void close();
    int fd() const { return m_fd; }
    void releaseHold();

private:
    int m_fd;
    int m_holdFd;
    sdk::FrameReader m_reader;
};

// Answers the handshake with Welcome, then each request with what `answer` returns: a list of
// frames to send (empty: drop the reply). Returns when the terminal closes the link.
using Answer = std::function<QList<QByteArray>(quint16 seq, const sdk::Request&, int count)>;
void servePrinter(PeerConn& conn, const Answer& answer);

class ScriptedPeer {
public:
    using Script = std::function<void(PeerConn&)>;
    enum class Kind { Tcp, Pty };

    // Over TCP the script runs once for each of `connections` links the terminal opens in turn;
    // after the last, nothing listens any more (a reconnect is refused).
    ScriptedPeer(Kind kind, Script script, int connections = 1);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return m_port; }
    QString ptyName() const { return m_ptyName; }
    // Waits for the script to end; what it recorded may be read afterwards.
    void join();

private:
    void run(Script script);

    Kind m_kind;
    int m_connections = 1;
    int m_listenFd = -1;
    int m_masterFd = -1;
    int m_holdFd = -1;
    int m_port = 0;
    QString m_ptyName;
    std::thread m_thread;
};

} // namespace sdk_test
