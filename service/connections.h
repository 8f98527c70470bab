#pragma once
// The listening side of the service, guarded: Qt HttpServer 6.4 keeps every connection as long as
// the peer likes, reads a header of any size into memory and waits for a declared body however
// large. These servers hand it connections that are watched: a header must arrive within a time
// and a size (else 408 or 431), a declared body over the limit is refused at once (413), an idle
// connection is closed, and there is a cap on open connections below the process's descriptor
// limit (the oldest idle one makes room), so a till is served whatever else holds connections.
#include <QSslServer>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace service {

struct ConnectionLimits {
    int maxConnections = 512; // lowered to fit the descriptor limit
    int headerTimeoutMs = 10'000; // from the first byte of a request to the end of its header
    int idleTimeoutMs = 30'000; // no byte while a body arrives, or between requests
    qint64 maxHeaderBytes = 16 * 1024;
    qint64 maxBodyBytes = 256 * 1024;
};

// The connections of one listening socket, whichever kind it is.
class ConnectionGuards : public QObject {
    Q_OBJECT
public:
    explicit ConnectionGuards(ConnectionLimits limits, QObject* parent = nullptr);
    const ConnectionLimits& limits() const { return m_limits; }
    // Watches a new connection; false when it must be turned away (no room, none idle).
    bool admit(QTcpSocket* socket);
    // Room for one more, closing the connection idle longest when the cap is reached.
    bool makeRoom();
    int open() const { return int(m_sockets.size()); }

private:
    ConnectionLimits m_limits;
    // Oldest first; each with its watch (owned by the socket).
    QList<QPair<QTcpSocket*, class ConnectionGuard*>> m_sockets;
    friend class ConnectionGuard;
};

class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    GuardedTcpServer(ConnectionLimits limits, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr handle) override;

private:
    ConnectionGuards m_guards;
};

class GuardedSslServer : public QSslServer {
    Q_OBJECT
public:
    GuardedSslServer(ConnectionLimits limits, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr handle) override;

private:
    ConnectionGuards m_guards;
};

// The cap that leaves room for the store, the printers' links and the process's own files.
int connectionCapForDescriptorLimit(int wanted);

} // namespace service
