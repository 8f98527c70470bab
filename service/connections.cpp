#include "connections.h"

#include "errors.h"

#include <QJsonDocument>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

namespace service {

namespace {

    // Descriptors kept for what is not a client: the store's files, the printers' links, the
    // process's own pipes and libraries.
    constexpr int kReservedDescriptors = 96;

} // namespace

int connectionCapForDescriptorLimit(int wanted)
{
    rlimit r {};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return wanted;
    const int room = int(std::min<rlim_t>(r.rlim_cur, 1 << 20)) - kReservedDescriptors;
    return std::max(8, std::min(wanted, room));
}

// One connection's watch. It sees each byte before Qt HttpServer does (its slot is connected
// first) and reads only what it must refuse: an accepted byte goes on untouched.
class ConnectionGuard : public QObject {
public:
    enum class Phase { Header, Body, Answering, Idle, Refused };

    ConnectionGuard(QTcpSocket* socket, ConnectionGuards* guards)
        : QObject(socket)
        , m_socket(socket)
        , m_guards(guards)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { expired(); });
        connect(socket, &QIODevice::readyRead, this, [this] { arrived(); });
        connect(socket, &QIODevice::bytesWritten, this, [this] { written(); });
        connect(socket, &QObject::destroyed, guards, [guards, socket] {
            guards->m_sockets.removeIf([socket](const auto& e) { return e.first == socket; });
        });
        idle();
    }

    bool isIdle() const { return m_phase == Phase::Idle; }
    // Refused and only waiting for its answer to drain: the first to go when room is needed.
    bool isRefused() const { return m_phase == Phase::Refused; }
    void close()
    {
        m_phase = Phase::Refused;
        m_socket->abort();
    }

private:
    const ConnectionLimits& limits() const { return m_guards->limits(); }

    void idle()
    {
        m_phase = Phase::Idle;
        m_header.clear();
        m_timer.start(limits().idleTimeoutMs);
    }

    void arrived()
    {
        if (m_phase == Phase::Refused) {
            m_socket->readAll(); // nothing more reaches the HTTP server
            return;
        }
        const QByteArray bytes = m_socket->peek(m_socket->bytesAvailable());
        if (m_phase == Phase::Idle) {
            m_phase = Phase::Header;
            m_timer.start(limits().headerTimeoutMs);
        }
        if (m_phase == Phase::Header) {
            const qsizetype before = m_header.size();
            m_header += bytes.left(limits().maxHeaderBytes + 4 - before);
            const qsizetype end = m_header.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_header.size() > limits().maxHeaderBytes)
                    refuse(Error::HeaderTooLarge, QStringLiteral("Request Header Fields Too Large"),
                        QStringLiteral("istek başlığı en çok %1 bayt olabilir")
                            .arg(limits().maxHeaderBytes));
                return;
            }
            const qint64 length = contentLength(m_header.left(end));
            if (length > limits().maxBodyBytes) {
                refuse(Error::TooLarge, QStringLiteral("Content Too Large"),
                    QStringLiteral("istek gövdesi en çok %1 bayt olabilir")
                        .arg(limits().maxBodyBytes));
                return;
            }
            // What of this read is body: the header ended inside it.
            const qint64 bodyHere = bytes.size() - (end + 4 - before);
            m_bodyLeft = std::max<qint64>(length, 0) - std::max<qint64>(bodyHere, 0);
            m_header.clear();
            if (m_bodyLeft > 0) {
                m_phase = Phase::Body;
                m_timer.start(limits().idleTimeoutMs);
            } else {
                answering();
            }
            return;
        }
        if (m_phase == Phase::Body) {
            m_bodyLeft -= bytes.size();
            if (m_bodyLeft <= 0)
                answering();
            else
                m_timer.start(limits().idleTimeoutMs);
        }
    }

    // The request is whole: the service answers in its own time (a receipt waits for the
    // printer, bounded by the request's own ?wait).
    void answering()
    {
        m_phase = Phase::Answering;
        m_timer.stop();
    }

    void written()
    {
        if (m_phase == Phase::Answering && m_socket->bytesToWrite() == 0)
            idle();
    }

    void expired()
    {
        switch (m_phase) {
        case Phase::Header:
            refuse(Error::RequestTimeout, QStringLiteral("Request Timeout"),
                QStringLiteral("istek başlığı %1 saniyede gelmedi")
                    .arg(std::max(limits().headerTimeoutMs / 1000, 1)));
            break;
        case Phase::Body:
        case Phase::Idle:
            close();
            break;
        case Phase::Answering:
        case Phase::Refused:
            break;
        }
    }

    void refuse(Error error, const QString& reason, const QString& message)
    {
        const int status = errorRow(error).status;
        m_phase = Phase::Refused;
        m_timer.stop();
        m_socket->readAll();
        const QByteArray body
            = QJsonDocument(errorBody(error, message)).toJson(QJsonDocument::Compact);
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason.toLatin1()
            + "\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        m_socket->disconnectFromHost();
        // A peer that never reads its answer does not keep the connection either.
        QTimer::singleShot(2000, m_socket, [s = m_socket] { s->abort(); });
    }

    static qint64 contentLength(const QByteArray& header)
    {
        for (const QByteArray& line : header.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
                bool ok = false;
                const qint64 n = line.mid(colon + 1).trimmed().toLongLong(&ok);
                // A length that is no number, or one too large to read, is too large.
                return ok && n >= 0 ? n : std::numeric_limits<qint64>::max();
            }
        }
        return 0;
    }

    QTcpSocket* m_socket;
    ConnectionGuards* m_guards;
    QTimer m_timer;
    Phase m_phase = Phase::Idle;
    QByteArray m_header; // the header so far, at most the limit and the blank line
    qint64 m_bodyLeft = 0;
};

ConnectionGuards::ConnectionGuards(ConnectionLimits limits, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
{
    m_limits.maxConnections = connectionCapForDescriptorLimit(m_limits.maxConnections);
}

bool ConnectionGuards::makeRoom()
{
    if (int(m_sockets.size()) < m_limits.maxConnections)
        return true;
    // A connection already refused first, then the one idle longest: a till that is sending or
    // awaiting its answer is never cut off to make room.
    for (const bool refused : { true, false }) {
        for (qsizetype i = 0; i < m_sockets.size(); ++i) {
            ConnectionGuard* guard = m_sockets[i].second;
            if (refused ? guard->isRefused() : guard->isIdle()) {
                m_sockets.removeAt(i);
                guard->close();
                return true;
            }
        }
    }
    return false;
}

bool ConnectionGuards::admit(QTcpSocket* socket)
{
    m_sockets.append({ socket, new ConnectionGuard(socket, this) });
    return true;
}

GuardedTcpServer::GuardedTcpServer(ConnectionLimits limits, QObject* parent)
    : QTcpServer(parent)
    , m_guards(limits, this)
{
}

void GuardedTcpServer::incomingConnection(qintptr handle)
{
    // Accepted either way, so the listening socket does not stay readable and spin the loop.
    if (!m_guards.makeRoom()) {
        ::close(int(handle));
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        ::close(int(handle));
        return;
    }
    m_guards.admit(socket);
    addPendingConnection(socket);
}

GuardedSslServer::GuardedSslServer(ConnectionLimits limits, QObject* parent)
    : QSslServer(parent)
    , m_guards(limits, this)
{
    // The socket exists from the handshake on; its bytes are read decrypted.
    connect(this, &QSslServer::startedEncryptionHandshake, this,
        [this](QSslSocket* socket) { m_guards.admit(socket); });
}

void GuardedSslServer::incomingConnection(qintptr handle)
{
    if (!m_guards.makeRoom()) {
        ::close(int(handle));
        return;
    }
    QSslServer::incomingConnection(handle);
}

} // namespace service
