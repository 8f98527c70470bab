#include "session.h"

#include "model.h"
#include "server.h"

#include "sdk/contract.h"
#include "sdk/protocol.h"
#include "sdk/sdkerror.h"

#include <QCryptographicHash>

#include <algorithm>

namespace emulator {

// Events of the virtual printer (links, handshakes, requests and their outcome), off by default.
Q_LOGGING_CATEGORY(lcEmulator, "nivra.emulator", QtWarningMsg)

namespace {

    constexpr int kBusyIntervalMs = 50; // keep-alives well inside the 100 ms promised
    constexpr qsizetype kMaxHeld = 8; // frames kept while a reply is under way
    const char kGarbage[] = "\xff\x00GARBAGE\x13\x37\xfe";

    // What is not the printer's own refusal carries the terminal side's codes (the contract's
    // table), so the driver raises them as they are.
    constexpr int kErrHandshake = sdk::ErrHandshake;
    constexpr int kErrBusy = sdk::ErrBusy;
    constexpr int kErrProtocol = sdk::ErrProtocol;

    using State = Session::State;

    // What a session id must be: the 32 hexadecimal digits the SDK draws. Anything else is
    // refused before it can reach the state file, where every kept session's id is written.
    bool wellFormedSessionId(const QString& id)
    {
        if (id.size() != 32)
            return false;
        return std::all_of(id.cbegin(), id.cend(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        });
    }

    // The terminal a session belongs to: the fields a reconnect of the same terminal presents
    // unchanged. The address and port may change between links, and the driver's version text is
    // the day's date, so they are left out. A digest keeps the state file's entry small whatever
    // the terminal sends.
    QString ownerOf(const sdk::Hello& h)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QString* field : { &h.brand, &h.model, &h.terminalNo, &h.serialNum }) {
            const QByteArray bytes = field->toUtf8();
            const quint32 size = quint32(bytes.size());
            const char length[4]
                = { char(size >> 24), char(size >> 16), char(size >> 8), char(size) };
            hash.addData(QByteArrayView(length, 4));
            hash.addData(bytes);
        }
        return QString::fromLatin1(hash.result().toHex());
    }

    // A refusal the tests asked for, or an empty reply when the command is to run.
    Reply injected(const Faults& faults, const sdk::Request& r)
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

} // namespace

bool Session::mayMove(State from, State to)
{
    if (from == to)
        return true;
    switch (from) {
    case State::AwaitingHello:
        // Welcomed; or a stream left idle or refused because another terminal holds the printer.
        return to == State::Serving || to == State::Closed;
    case State::Serving:
    case State::Printing:
        return true;
    case State::Delaying:
        // Printing again takes a new request, and that waits for this reply.
        return to != State::Printing;
    case State::Deaf:
        // Only a new handshake, a hangup or the idle timeout make the line listen again.
        return to == State::AwaitingHello;
    case State::Closed:
        return false; // a closed link never comes back
    }
    return false;
}

Session::Session(Server* server, Line line, Send send, std::function<void()> close, QObject* parent)
    : QObject(parent)
    , m_server(server)
    , m_line(line)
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

Session::~Session()
{
    m_server->release(this);
}

void Session::enter(State next)
{
    if (!mayMove(m_state, next)) {
        Q_ASSERT_X(false, "Session::enter", "a move the session does not make");
        qCWarning(lcEmulator) << "session: refused move" << int(m_state) << "->" << int(next);
        return;
    }
    m_state = next;
}

void Session::feed(QByteArrayView bytes)
{
    if (m_state == State::Closed)
        return;
    m_idle.start();
    m_reader.feed(bytes);
    sdk::Frame f;
    while (m_state != State::Closed && m_reader.next(f))
        take(f);
    if (m_state != State::Closed && m_reader.buffered() > 0 && receiving() && !m_busy.isActive())
        m_busy.start();
}

void Session::take(const sdk::Frame& f)
{
    if (m_state == State::Deaf) {
        if (f.kind != sdk::FrameKind::Hello)
            return;
        enter(State::AwaitingHello);
    }
    if (!pending()) {
        handle(f);
    } else if (f.kind == sdk::FrameKind::Hello) {
        // The terminal gave up on the reply under way and starts again; a resumed session gets
        // that reply from the exchange kept for it.
        cancelPending();
        enter(State::Serving);
        handle(f);
    } else {
        hold(f);
    }
}

void Session::forget()
{
    m_reader.clear();
    m_last.reset();
    m_sessionId.clear();
    m_owner.clear();
    cancelPending();
    m_server->release(this);
}

void Session::reset()
{
    forget();
    if (m_state != State::Closed)
        enter(State::AwaitingHello);
}

void Session::supersede()
{
    forget();
    close();
}

void Session::close()
{
    if (m_line == Line::Serial) {
        // A serial line cannot be closed from this end: the printer goes silent instead, until
        // the terminal hangs up or stays quiet for the idle timeout.
        forget();
        enter(State::Deaf);
        m_idle.start();
        return;
    }
    if (m_state == State::Closed)
        return;
    enter(State::Closed);
    cancelPending();
    m_idle.stop();
    m_close();
}

void Session::cancelPending()
{
    m_queue.clear();
    m_deliver.stop();
    m_busy.stop();
}

void Session::handle(const sdk::Frame& f)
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

// A frame that arrives while a reply is on its way: a repeat of that request is answered by the
// reply itself; anything else waits its turn.
void Session::hold(const sdk::Frame& f)
{
    if (f.kind == sdk::FrameKind::Request && f.seq == m_pendingSeq)
        return;
    if (m_queue.size() < kMaxHeld)
        m_queue.append(f);
}

void Session::handleHello(const sdk::Frame& f)
{
    const auto hello = sdk::decodeHello(f.payload);
    if (!hello
        || (hello->version != sdk::kProtocolVersion && hello->version != sdk::kProtocolVersion1)
        || (hello->version >= 2 && hello->sessionId.isEmpty())) {
        m_send(
            sdk::errorFrame(f.seq, { kErrProtocol, QStringLiteral("Desteklenmeyen el sıkışma") }));
        return;
    }
    const bool v2 = hello->version >= 2;
    if (v2 && !wellFormedSessionId(hello->sessionId)) {
        m_send(sdk::errorFrame(f.seq,
            { kErrProtocol,
                QStringLiteral("Geçersiz oturum numarası: 32 onaltılık rakam olmalı") }));
        return;
    }
    PrinterModel& model = m_server->model();
    const QString owner = v2 ? ownerOf(*hello) : QString();
    // The terminal whose link broke comes back on a new one: the new link takes over. Only the
    // terminal that owns the session may: anyone else presenting its id leaves that link alone.
    if (v2 && hello->resume && hello->terminalNo == model.serialNumber())
        m_server->supersede(this, hello->sessionId, owner);
    if (!m_server->claim(this)) {
        m_send(sdk::errorFrame(f.seq, { kErrBusy, sdk::errorText(kErrBusy) }));
        // A serial line stays listening and refuses again until the printer is free: going deaf
        // would answer the terminal's next try with silence.
        if (m_line == Line::Stream)
            close();
        return;
    }
    // A new conversation: what the last one kept must not answer its requests.
    m_last.reset();
    m_sessionId.clear();
    m_owner.clear();
    if (hello->terminalNo != model.serialNumber()) {
        enter(State::AwaitingHello);
        m_server->release(this);
        m_send(sdk::refuseFrame(f.seq, { ErrTerminalMismatch, errorText(ErrTerminalMismatch) }));
        return;
    }
    const QString greeting = QStringLiteral("%1 HUGIN COMPACT").arg(model.serialNumber());
    if (!v2) {
        enter(State::Serving);
        m_send(sdk::welcomeFrame(f.seq, { greeting }));
        return;
    }
    // Resumed only when the printer still holds the session for this terminal: then a repeat of
    // the request in flight is answered from its last exchange. Anything else starts the session
    // anew, so an earlier conversation's reply can never answer it. Sessions are kept by id and
    // owner, so another terminal on the same id starts a session of its own beside the owner's.
    const bool resumed = hello->resume && model.exchangeOf(hello->sessionId, owner) != nullptr;
    if (!resumed && !model.beginSession(hello->sessionId, owner)) {
        enter(State::AwaitingHello);
        m_server->release(this);
        m_send(sdk::errorFrame(f.seq, { ErrStorage, errorText(ErrStorage) }));
        return;
    }
    m_sessionId = hello->sessionId;
    m_owner = owner;
    enter(State::Serving);
    qCDebug(lcEmulator).noquote() << "terminal" << hello->terminalNo << "session"
                                  << hello->sessionId << (resumed ? "resumed" : "begun");
    m_send(sdk::welcomeFrame(f.seq, { greeting, resumed }, hello->version));
}

void Session::handleRequest(const sdk::Frame& f)
{
    if (m_state == State::AwaitingHello) {
        m_send(
            sdk::errorFrame(f.seq, { kErrHandshake, QStringLiteral("Önce el sıkışma yapılmalı") }));
        return;
    }
    PrinterModel& model = m_server->model();
    // A repeat (the sequence number of the last exchange) is answered with the kept reply,
    // never run again; the same number on a different request is a terminal's error.
    const QByteArray digest = PrinterModel::requestDigest(f.payload);
    const Exchange* kept = m_sessionId.isEmpty() ? (m_last ? &*m_last : nullptr)
                                                 : model.exchangeOf(m_sessionId, m_owner);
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
            r = model.execute(*request);
        else
            frame = model.executeExchange(m_sessionId, f.seq, f.payload, *request, &r, m_owner);
        m_server->countExecution();
        qCDebug(lcEmulator).noquote()
            << sdk::commandName(request->command) << "seq" << f.seq
            << (r.accepted ? QStringLiteral("accepted") : QStringLiteral("refused %1").arg(r.code));
    }
    if (frame.isEmpty()) {
        frame = PrinterModel::replyFrame(f.seq, r);
        if (!m_sessionId.isEmpty())
            model.keepExchange(m_sessionId, f.seq, f.payload, frame, m_owner);
    }
    if (m_sessionId.isEmpty())
        m_last = Exchange { {}, {}, f.seq, digest, frame };

    const int lineDelay
        = faults.lineDelayMs >= 0 ? faults.lineDelayMs : m_server->options().lineDelayMs;
    answer(f.seq, frame, r.printedLines * std::max(lineDelay, 0), std::max(faults.replyDelayMs, 0));
}

void Session::answer(quint16 seq, const QByteArray& frame, int printMs, int silentMs)
{
    if (printMs == 0 && silentMs == 0) {
        transmit(frame);
        return;
    }
    m_reply = frame;
    m_pendingSeq = seq;
    if (printMs > 0) {
        m_silentMs = silentMs;
        enter(State::Printing);
        m_send(sdk::busyFrame(seq));
        m_busy.start();
        m_deliver.start(printMs);
    } else {
        m_silentMs = 0;
        enter(State::Delaying);
        m_deliver.start(silentMs);
    }
}

void Session::onDeliverTimer()
{
    m_busy.stop();
    if (m_state == State::Printing && m_silentMs > 0) {
        enter(State::Delaying);
        m_deliver.start(m_silentMs);
        m_silentMs = 0;
        return;
    }
    enter(State::Serving);
    transmit(m_reply);
    while (m_state != State::Closed && !pending() && !m_queue.isEmpty())
        handle(m_queue.takeFirst());
}

void Session::onBusyTick()
{
    // While printing, for the reply under way; while a paced line still carries a request in,
    // for that request (once its sequence number has arrived).
    std::optional<quint16> seq;
    if (m_state == State::Printing)
        seq = m_pendingSeq;
    else if (receiving())
        seq = m_reader.arrivingSeq();
    if (seq)
        m_send(sdk::busyFrame(*seq));
    else
        m_busy.stop();
}

void Session::onIdle()
{
    if (pending() || receiving()) {
        m_idle.start();
        return;
    }
    // A silent terminal loses the printer: a stream is closed, a serial line forgets it.
    if (m_line == Line::Serial)
        reset();
    else
        close();
}

// Sends a reply as the fault switches say.
void Session::transmit(const QByteArray& frame)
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
        close();
        return;
    }
    m_send(out);
}

} // namespace emulator
