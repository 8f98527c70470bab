/*
 * Puts one printer model behind TCP links, a pseudo-terminal and in-process links. Each link has
 * its own Session, which is fed the bytes that arrive and is given a callback for sending. The
 * sessions share the printer through m_active: claim() takes it for one session and release()
 * frees it. start() opens the model before any line, and stop() takes the sessions down before the
 * lines they write to. Fault settings sit apart under their own mutex.
 */
#include "server.h"

#include "pty.h"
#include "session.h"

#include "sdk/contract.h"
#include "sdk/sdkerror.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>

namespace emulator {

namespace {

    constexpr int kMaxConnections = 16; // TCP links held at once

} // namespace

// The model and the faults are built from m_options, since `options` has already been moved from;
// m_options must therefore stay declared ahead of both.
Server::Server(ServerOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_model(m_options.serial)
    , m_faults(m_options.faults)
{
}

Server::~Server()
{
    // Sessions are deleted here, not left to QObject's child cleanup: that runs after the Server's
    // members are gone, and a dying session still releases the printer.
    stop();
}

bool Server::start(QString* error)
{
    if (m_options.echo)
        m_model.setPrintSink([](const QString& text) {
            const QByteArray bytes = text.toUtf8();
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
            std::fflush(stdout);
        });
    m_model.setAcceptJournalLoss(m_options.acceptJournalLoss);
    // A failure here or below leaves behind what was already set up, until stop() or the
    // destructor.
    if (!m_model.open(m_options.statePath, m_options.journalPath, error))
        return false;
    // A negative port turns TCP off. Port 0 lets the system pick a free one, which is why m_port
    // is read back after listening.
    if (m_options.port >= 0) {
        QHostAddress address;
        if (!address.setAddress(m_options.listenHost)) {
            if (error)
                *error = QStringLiteral("not an address: %1").arg(m_options.listenHost);
            return false;
        }
        m_tcp = new QTcpServer(this);
        m_tcp->setMaxPendingConnections(kMaxConnections);
        if (!m_tcp->listen(address, quint16(m_options.port))) {
            if (error)
                *error = QStringLiteral("%1:%2: %3")
                             .arg(m_options.listenHost)
                             .arg(m_options.port)
                             .arg(m_tcp->errorString());
            return false;
        }
        m_port = m_tcp->serverPort();
        connect(m_tcp, &QTcpServer::newConnection, this, &Server::onNewConnection);
    }
    if (m_options.pty) {
        m_pty = new PtyPort(this);
        m_pty->setMaxPending(m_options.maxUnsentBytes);
        if (!m_pty->open(m_options.baud, m_options.ptyLink, error))
            return false;
        PtyPort* pty = m_pty;
        m_ptySession = new Session(
            this, Session::Line::Serial, [pty](const QByteArray& b) { pty->write(b); }, {}, this);
        m_ptySession->setReceiving([pty] { return pty->receiving(); });
        Session* session = m_ptySession;
        // The session is the connection's context, so deleting it also ends the delivery of bytes
        // to it.
        connect(m_pty, &PtyPort::received, session,
            [session](const QByteArray& b) { session->feed(b); });
        connect(m_pty, &PtyPort::hangup, session, [session] { session->reset(); });
    }
    return true;
}

void Server::stop()
{
    if (m_tcp) {
        m_tcp->close();
        for (QTcpSocket* s : m_tcp->findChildren<QTcpSocket*>())
            s->abort();
    }
    // This also finds the links openLink() handed out; their pointers are dead afterwards and must
    // not reach dropLink().
    const auto sessions = findChildren<Session*>();
    for (Session* s : sessions)
        delete s;
    m_ptySession = nullptr;
    m_active = nullptr;
    m_links.clear();
    // Goes after the sessions, whose callbacks hold the bare pointer.
    delete m_pty;
    m_pty = nullptr;
    delete m_tcp;
    m_tcp = nullptr;
}

QString Server::ptyPath() const
{
    if (!m_pty)
        return {};
    return m_options.ptyLink.isEmpty() ? m_pty->path() : m_options.ptyLink;
}

void Server::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        socket->setParent(m_tcp);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        qCDebug(lcEmulator).noquote()
            << "TCP link from" << socket->peerAddress().toString() << socket->peerPort();
        auto* session = new Session(
            this, Session::Line::Stream,
            [socket, limit = m_options.maxUnsentBytes](const QByteArray& b) {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    return;
                // A terminal that sends but never reads would grow this buffer without end.
                if (socket->bytesToWrite() + b.size() > limit) {
                    // abort() discards the unsent bytes; the close callback below uses
                    // disconnectFromHost(), which first lets pending output drain.
                    socket->abort();
                    return;
                }
                socket->write(b);
            },
            [socket] { socket->disconnectFromHost(); }, this);
        // Over the limit the oldest link that does not hold the printer goes, never the newest:
        // clients that connect and stay silent must not lock a terminal out until they time out.
        // The newcomer always reaches the handshake, and gets a clear answer there.
        m_links.removeIf([](const TcpLink& l) { return !l.socket || !l.session; });
        // New links are appended, so the search runs from the oldest. With 16 links and the first
        // holding the printer, the second is dropped, leaving 15 and room for the newcomer.
        while (m_links.size() >= kMaxConnections) {
            const auto victim = std::find_if(m_links.begin(), m_links.end(),
                [this](const TcpLink& l) { return l.session != m_active; });
            if (victim == m_links.end())
                break;
            // Copied because erase() invalidates the iterator.
            const TcpLink l = *victim;
            m_links.erase(victim);
            release(l.session);
            l.session->deleteLater();
            l.socket->abort();
            l.socket->deleteLater();
        }
        m_links.append({ socket, session });
        connect(socket, &QTcpSocket::readyRead, session,
            [socket, session] { session->feed(socket->readAll()); });
        // Later, not now: the session may be the one closing the link, inside its own call.
        QPointer<Session> guard(session);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, guard] {
            if (guard) {
                release(guard);
                guard->deleteLater();
            }
            socket->deleteLater();
        });
    }
}

// The link lives until dropLink() or stop().
Session* Server::openLink(std::function<void(const QByteArray&)> send, std::function<void()> close)
{
    return new Session(this, Session::Line::Stream, std::move(send), std::move(close), this);
}

void Server::feedLink(Session* link, QByteArrayView bytes)
{
    link->feed(bytes);
}

void Server::dropLink(Session* link)
{
    delete link; // releases the printer if the link held it
}

// Returns a copy taken under the lock. The file is read on every call but parsed only when its
// text differs, so unchanged text keeps the counters takeOneShot() has run down. An unreadable
// file counts as empty text.
Faults Server::faults()
{
    QMutexLocker lock(&m_faultMutex);
    if (!m_options.faultFile.isEmpty()) {
        QFile f(m_options.faultFile);
        const QByteArray text = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        if (text != m_faultFileText) {
            // A changed file arms its one-shot faults again.
            m_faultFileText = text;
            QStringList errors;
            m_faults = parseFaults(QString::fromUtf8(text), &errors);
            for (const QString& e : errors)
                qWarning().noquote() << "fault file:" << e;
        }
    }
    return m_faults;
}

// Zero is off, a positive count runs down and a negative one never runs out: 2 gives true, true,
// false, while -1 gives true each time.
bool Server::takeOneShot(int Faults::*counter)
{
    QMutexLocker lock(&m_faultMutex);
    int& n = m_faults.*counter;
    if (n == 0)
        return false;
    if (n > 0)
        --n;
    return true;
}

// Holds until faults() next sees changed text in the fault file, which replaces it whole.
void Server::setFaults(const Faults& faults)
{
    QMutexLocker lock(&m_faultMutex);
    m_faults = faults;
}

// `edit` runs with the lock held, so it must not call back into the fault functions here.
void Server::editFaults(const std::function<void(Faults&)>& edit)
{
    QMutexLocker lock(&m_faultMutex);
    edit(m_faults);
}

// Claiming again by the holder succeeds; a refused claim leaves the holder as it was.
bool Server::claim(Session* s)
{
    if (m_active && m_active != s)
        return false;
    m_active = s;
    return true;
}

// Acts only when another link holds the printer under the same session id and owner. `by` does not
// become the holder here; that takes a claim().
void Server::supersede(Session* by, const QString& sessionId, const QString& owner)
{
    if (m_active && m_active != by && m_active->sessionId() == sessionId
        && m_active->owner() == owner)
        m_active->supersede();
}

// Does nothing for a session that is not the holder, so repeated calls cannot free another's
// claim.
void Server::release(Session* s)
{
    if (m_active == s)
        m_active = nullptr;
}

} // namespace emulator
