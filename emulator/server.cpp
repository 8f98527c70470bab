#include "server.h"

#include "pty.h"

#include "sdk/contract.h"
#include "sdk/sdkerror.h"

#include <QFile>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace emulator {

// Events of the virtual printer (links, handshakes, requests and their outcome), off by default.
Q_LOGGING_CATEGORY(lcEmulator, "nivra.emulator", QtWarningMsg)

namespace {

    constexpr int kBusyIntervalMs = 50; // keep-alives well inside the 100 ms promised
    constexpr int kMaxConnections = 16; // TCP links held at once
    const char kGarbage[] = "\xff\x00GARBAGE\x13\x37\xfe";

    // What is not the printer's own refusal carries the terminal side's codes (the contract's
    // table), so the driver raises them as they are.
    constexpr int kErrHandshake = sdk::ErrHandshake;
    constexpr int kErrBusy = sdk::ErrBusy;
    constexpr int kErrProtocol = sdk::ErrProtocol;

} // namespace

// One terminal's conversation over one link: framing, handshake, the repeat cache, delays.
class Session : public QObject {
    Q_OBJECT
public:
    using Send = std::function<void(const QByteArray&)>;

    Session(Server* server, Send send, std::function<void()> close, QObject* parent)
        : QObject(parent)
        , m_server(server)
        , m_send(std::move(send))
        , m_close(std::move(close))
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(server->options().idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, &Session::onIdle);
        m_busy.setInterval(kBusyIntervalMs);
        connect(&m_busy, &QTimer::timeout, this, &Session::onBusyTick);
        m_deliver.setSingleShot(true);
        connect(&m_deliver, &QTimer::timeout, this, &Session::onDeliverTimer);
        m_idle.start();
    }
    ~Session() override { m_server->release(this); }

    // True while the link still holds back bytes of a frame (a paced serial line).
    void setReceiving(std::function<bool()> receiving) { m_receiving = std::move(receiving); }

    void feed(QByteArrayView bytes)
    {
        m_idle.start();
        m_buf.append(bytes.data(), bytes.size());
        for (;;) {
            const sdk::DecodeResult r = sdk::decodeFrame(m_buf);
            if (r.status == sdk::DecodeStatus::NeedMore)
                break;
            m_buf.remove(0, r.consumed);
            if (r.status != sdk::DecodeStatus::Frame)
                continue;
            // A line this end "closed" hears nothing but a new handshake.
            if (m_deaf && r.frame.kind != sdk::FrameKind::Hello)
                continue;
            m_deaf = false;
            if (m_pending && r.frame.kind == sdk::FrameKind::Hello) {
                // The terminal gave up on the reply under way and starts again; a resumed
                // session gets that reply from the exchange kept for it.
                cancelPending();
                handle(r.frame);
            } else if (m_pending) {
                hold(r.frame);
            } else {
                handle(r.frame);
            }
        }
        if (!m_buf.isEmpty() && m_receiving && m_receiving() && !m_busy.isActive())
            m_busy.start();
    }

    // The terminal went away (a serial hangup): forget the conversation. A session it may
    // resume stays with the printer's model.
    void reset()
    {
        m_deaf = false;
        m_buf.clear();
        m_handshaken = false;
        m_haveLast = false;
        m_sessionId.clear();
        cancelPending();
        m_server->release(this);
    }

    // The conversation's session id (protocol version 2), empty before the handshake.
    QString sessionId() const { return m_sessionId; }

    // Another link resumed this conversation: this one is dropped.
    void supersede()
    {
        reset();
        m_close();
    }

    // A serial line cannot be closed from this end: the printer goes silent instead, until the
    // terminal hangs up or stays quiet for the idle timeout.
    void goDeaf()
    {
        reset();
        m_deaf = true;
        m_idle.start();
    }

    // What the idle timeout does (default: close the link).
    void setIdleAction(std::function<void()> action) { m_idleAction = std::move(action); }
    // What refusing a terminal because another holds the printer does to the link (default:
    // close it).
    void setBusyAction(std::function<void()> action) { m_busyAction = std::move(action); }

private:
    void cancelPending()
    {
        m_pending = false;
        m_queue.clear();
        m_deliver.stop();
        m_busy.stop();
    }

    void handle(const sdk::Frame& f)
    {
        switch (f.kind) {
        case sdk::FrameKind::Hello:
            handleHello(f);
            break;
        case sdk::FrameKind::Request:
            handleRequest(f);
            break;
        default:
            m_send(sdk::errorFrame(f.seq,
                { kErrProtocol,
                    QStringLiteral("Beklenmeyen çerçeve: %1")
                        .arg(QLatin1String(sdk::frameKindName(f.kind))) }));
            break;
        }
    }

    // A frame that arrives while a reply is on its way: a repeat of that request is answered by
    // the reply itself; anything else waits its turn.
    void hold(const sdk::Frame& f)
    {
        if (f.kind == sdk::FrameKind::Request && f.seq == m_pendingSeq)
            return;
        if (m_queue.size() < 8)
            m_queue.append(f);
    }

    void handleHello(const sdk::Frame& f)
    {
        const auto hello = sdk::decodeHello(f.payload);
        if (!hello
            || (hello->version != sdk::kProtocolVersion && hello->version != sdk::kProtocolVersion1)
            || (hello->version >= 2 && hello->sessionId.isEmpty())) {
            m_send(sdk::errorFrame(
                f.seq, { kErrProtocol, QStringLiteral("Desteklenmeyen el sıkışma") }));
            return;
        }
        const bool v2 = hello->version >= 2;
        // The terminal whose link broke comes back on a new one: the new link takes over.
        if (v2 && hello->resume && hello->terminalNo == m_server->model().serialNumber())
            m_server->supersede(this, hello->sessionId);
        if (!m_server->claim(this)) {
            m_send(sdk::errorFrame(f.seq, { kErrBusy, sdk::errorText(kErrBusy) }));
            if (m_busyAction)
                m_busyAction();
            else
                m_close();
            return;
        }
        // A new conversation: what the last one kept must not answer its requests.
        m_haveLast = false;
        m_sessionId.clear();
        if (hello->terminalNo != m_server->model().serialNumber()) {
            m_handshaken = false;
            m_server->release(this);
            m_send(
                sdk::refuseFrame(f.seq, { ErrTerminalMismatch, errorText(ErrTerminalMismatch) }));
            return;
        }
        const QString greeting
            = QStringLiteral("%1 HUGIN COMPACT").arg(m_server->model().serialNumber());
        if (!v2) {
            m_handshaken = true;
            m_send(sdk::welcomeFrame(f.seq, { greeting }));
            return;
        }
        // Resumed only when the printer still holds the session: then a repeat of the request
        // in flight is answered from its last exchange. Anything else starts the session anew,
        // so an earlier conversation's reply can never answer it.
        const bool resumed
            = hello->resume && m_server->model().exchangeOf(hello->sessionId) != nullptr;
        if (!resumed && !m_server->model().beginSession(hello->sessionId)) {
            m_handshaken = false;
            m_server->release(this);
            m_send(sdk::errorFrame(f.seq, { ErrStorage, errorText(ErrStorage) }));
            return;
        }
        m_sessionId = hello->sessionId;
        m_handshaken = true;
        qCDebug(lcEmulator).noquote() << "terminal" << hello->terminalNo << "session"
                                      << hello->sessionId << (resumed ? "resumed" : "begun");
        m_send(sdk::welcomeFrame(f.seq, { greeting, resumed }, hello->version));
    }

    void handleRequest(const sdk::Frame& f)
    {
        if (!m_handshaken) {
            m_send(sdk::errorFrame(
                f.seq, { kErrHandshake, QStringLiteral("Önce el sıkışma yapılmalı") }));
            return;
        }
        // A repeat (the sequence number of the last exchange) is answered with the kept reply,
        // never run again; the same number on a different request is a terminal's error.
        const QByteArray digest = PrinterModel::requestDigest(f.payload);
        const Exchange* kept = nullptr;
        if (!m_sessionId.isEmpty())
            kept = m_server->model().exchangeOf(m_sessionId);
        else if (m_haveLast)
            kept = &m_last;
        if (kept && kept->seq == int(f.seq)) {
            if (kept->digest == digest) {
                transmit(kept->reply);
            } else {
                m_send(sdk::errorFrame(f.seq,
                    { kErrProtocol,
                        QStringLiteral("Aynı sıra numarasıyla (%1) farklı bir istek geldi; "
                                       "önceki istek zaten yanıtlandı")
                            .arg(f.seq) }));
            }
            return;
        }
        const Faults faults = m_server->faults();
        const auto request = sdk::decodeRequest(f.payload);
        if (!request) {
            m_send(sdk::errorFrame(f.seq, { kErrProtocol, QStringLiteral("Geçersiz istek") }));
            return;
        }
        Reply r = injected(faults, *request);
        QByteArray frame;
        if (r.text.isEmpty()) {
            if (m_sessionId.isEmpty())
                r = m_server->model().execute(*request);
            else
                frame = m_server->model().executeExchange(
                    m_sessionId, f.seq, f.payload, *request, &r);
            m_server->countExecution();
            qCDebug(lcEmulator).noquote()
                << sdk::commandName(request->command) << "seq" << f.seq
                << (r.accepted ? QStringLiteral("accepted")
                               : QStringLiteral("refused %1").arg(r.code));
        }
        if (frame.isEmpty()) {
            frame = PrinterModel::replyFrame(f.seq, r);
            if (!m_sessionId.isEmpty())
                m_server->model().keepExchange(m_sessionId, f.seq, f.payload, frame);
        }
        if (m_sessionId.isEmpty()) {
            m_haveLast = true;
            m_last = Exchange { {}, f.seq, digest, frame };
        }
        m_lastReply = frame;

        const int lineDelay
            = faults.lineDelayMs >= 0 ? faults.lineDelayMs : m_server->options().lineDelayMs;
        const int printMs = r.printedLines * std::max(lineDelay, 0);
        m_silentMs = std::max(faults.replyDelayMs, 0);
        if (printMs == 0 && m_silentMs == 0) {
            transmit(frame);
            return;
        }
        m_pending = true;
        m_pendingSeq = f.seq;
        if (printMs > 0) {
            m_printing = true;
            m_send(sdk::busyFrame(f.seq));
            m_busy.start();
            m_deliver.start(printMs);
        } else {
            m_printing = false;
            m_deliver.start(m_silentMs);
            m_silentMs = 0;
        }
    }

    // A refusal the tests asked for, or an empty reply when the command is to run.
    static Reply injected(const Faults& faults, const sdk::Request& r)
    {
        auto refuse = [](int code, const QString& reason) {
            Reply out = Reply::refused(code);
            if (!reason.isEmpty())
                out.text = sdk::formatRefusal(sdk::Refusal { code, reason });
            return out;
        };
        const auto err = faults.commandErrors.constFind(r.command);
        if (err != faults.commandErrors.constEnd())
            return refuse(err->code, err->reason);
        if (r.command == sdk::Command::GetVATRate && faults.refuseVatIndices.contains(r.intArg(0)))
            return refuse(ErrPrinter, {});
        if (r.command == sdk::Command::GetLogo && faults.refuseLogoIndices.contains(r.intArg(0)))
            return refuse(ErrPrinter, {});
        if (r.command == sdk::Command::GetDepartment
            && faults.refuseDepartments.contains(r.intArg(0)))
            return refuse(ErrPrinter, {});
        return {};
    }

    void onDeliverTimer()
    {
        m_printing = false;
        if (m_silentMs > 0) {
            m_busy.stop();
            m_deliver.start(m_silentMs);
            m_silentMs = 0;
            return;
        }
        m_busy.stop();
        m_pending = false;
        transmit(m_lastReply);
        while (!m_pending && !m_queue.isEmpty())
            handle(m_queue.takeFirst());
    }

    void onBusyTick()
    {
        if (m_pending && m_printing) {
            m_send(sdk::busyFrame(m_pendingSeq));
        } else if (m_receiving && m_receiving() && m_buf.size() >= 4) {
            m_send(sdk::busyFrame(quint16((quint8(m_buf[2]) << 8) | quint8(m_buf[3]))));
        } else {
            m_busy.stop();
        }
    }

    void onIdle()
    {
        if (m_pending || (m_receiving && m_receiving())) {
            m_idle.start();
            return;
        }
        if (m_idleAction)
            m_idleAction();
        else
            m_close();
    }

    // Sends a reply as the fault switches say.
    void transmit(const QByteArray& frame)
    {
        if (m_server->takeOneShot(&Faults::dropReplies))
            return;
        QByteArray out = frame;
        if (m_server->takeOneShot(&Faults::corruptReplies))
            out[out.size() - 1] = char(out[out.size() - 1] ^ 0x5A);
        if (m_server->takeOneShot(&Faults::garbageReplies))
            m_send(QByteArray(kGarbage, sizeof kGarbage - 1));
        if (m_server->takeOneShot(&Faults::closeLinks)) {
            m_send(out.left(out.size() / 2));
            m_close();
            return;
        }
        m_send(out);
    }

    Server* m_server;
    Send m_send;
    std::function<void()> m_close;
    std::function<bool()> m_receiving;
    std::function<void()> m_idleAction;
    std::function<void()> m_busyAction;
    bool m_deaf = false;
    QByteArray m_buf;
    bool m_handshaken = false;
    QString m_sessionId; // version 2: the session whose exchanges the model keeps
    bool m_haveLast = false; // version 1: the link's last exchange, kept here
    Exchange m_last;
    QByteArray m_lastReply; // the reply under way
    bool m_pending = false;
    bool m_printing = false;
    quint16 m_pendingSeq = 0;
    int m_silentMs = 0;
    QList<sdk::Frame> m_queue;
    QTimer m_idle, m_busy, m_deliver;
};

Server::Server(ServerOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_model(m_options.serial)
    , m_faults(m_options.faults)
{
}

Server::~Server()
{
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
    if (!m_model.open(m_options.statePath, m_options.journalPath, error))
        return false;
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
            this, [pty](const QByteArray& b) { pty->write(b); }, [this] { m_ptySession->goDeaf(); },
            this);
        m_ptySession->setReceiving([pty] { return pty->receiving(); });
        m_ptySession->setIdleAction([this] { m_ptySession->reset(); });
        // A serial line cannot be closed from here, and going deaf would answer the terminal's
        // next try with silence: it stays listening and refuses again until the printer is free.
        m_ptySession->setBusyAction([] {});
        Session* session = m_ptySession;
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
    const auto sessions = findChildren<Session*>();
    for (Session* s : sessions)
        delete s;
    m_ptySession = nullptr;
    m_active = nullptr;
    m_links.clear();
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
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        socket->setParent(m_tcp);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        qCDebug(lcEmulator).noquote()
            << "TCP link from" << socket->peerAddress().toString() << socket->peerPort();
        auto* session = new Session(
            this,
            [socket, limit = m_options.maxUnsentBytes](const QByteArray& b) {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    return;
                // A terminal that sends but never reads would grow this buffer without end.
                if (socket->bytesToWrite() + b.size() > limit) {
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
        while (m_links.size() >= kMaxConnections) {
            const auto victim = std::find_if(m_links.begin(), m_links.end(),
                [this](const TcpLink& l) { return l.session != m_active; });
            if (victim == m_links.end())
                break;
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

Session* Server::openLink(std::function<void(const QByteArray&)> send, std::function<void()> close)
{
    return new Session(this, std::move(send), std::move(close), this);
}

void Server::feedLink(Session* link, QByteArrayView bytes)
{
    link->feed(bytes);
}

void Server::dropLink(Session* link)
{
    delete link; // releases the printer if the link held it
}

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

void Server::setFaults(const Faults& faults)
{
    QMutexLocker lock(&m_faultMutex);
    m_faults = faults;
}

void Server::editFaults(const std::function<void(Faults&)>& edit)
{
    QMutexLocker lock(&m_faultMutex);
    edit(m_faults);
}

bool Server::claim(Session* s)
{
    if (m_active && m_active != s)
        return false;
    m_active = s;
    return true;
}

void Server::supersede(Session* by, const QString& sessionId)
{
    if (m_active && m_active != by && m_active->sessionId() == sessionId)
        m_active->supersede();
}

void Server::release(Session* s)
{
    if (m_active == s)
        m_active = nullptr;
}

} // namespace emulator

#include "server.moc"
