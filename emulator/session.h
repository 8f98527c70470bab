#pragma once
// One terminal's conversation with the virtual printer over one link: the handshake, requests
// and their repeats, replies held back while the printer prints or a fault delays them, and the
// fault switches that garble or drop a reply. Fed the bytes the terminal sent, it hands the
// bytes to send back to a callback: the transport (TCP, pty, an in-process link) stays outside.
#include "state.h"

#include "sdk/codec.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

namespace emulator {

Q_DECLARE_LOGGING_CATEGORY(lcEmulator)

class Server;

class Session : public QObject {
    Q_OBJECT
public:
    // Where the conversation stands. The only moves allowed are those mayMove() accepts.
    enum class State {
        AwaitingHello, // nothing but a handshake is served
        Serving, // handshaken and idle: a request is run at once
        Printing, // a reply waits while the printer prints; keep-alives go out meanwhile
        Delaying, // a reply waits, silently (the delay fault)
        Deaf, // a serial line this end "closed": only a new handshake is heard
        Closed, // this end closed the link: nothing more is read or sent
    };
    // A stream can be closed from this end; a serial line cannot, so where a stream is closed the
    // line goes deaf, and where it is left idle the line only forgets the conversation.
    enum class Line { Stream, Serial };
    using Send = std::function<void(const QByteArray&)>;

    // `close` closes the transport (a stream's; a serial line's is never called).
    Session(Server* server, Line line, Send send, std::function<void()> close,
        QObject* parent = nullptr);
    ~Session() override;

    // Whether `from` may move to `to` (staying put is always allowed).
    static bool mayMove(State from, State to);
    State state() const { return m_state; }

    // True while the link still holds back bytes of a frame (a paced serial line).
    void setReceiving(std::function<bool()> receiving) { m_receiving = std::move(receiving); }

    // Bytes from the terminal.
    void feed(QByteArrayView bytes);

    // The terminal went away (a serial hangup): forget the conversation. A session it may
    // resume stays with the printer's model.
    void reset();

    // The conversation's session id (protocol version 2), empty before the handshake.
    QString sessionId() const { return m_sessionId; }
    // The terminal that owns it (a digest of its identity), empty before the handshake.
    QString owner() const { return m_owner; }

    // Another link resumed this conversation: this one is dropped.
    void supersede();

private:
    void enter(State next);
    bool pending() const { return m_state == State::Printing || m_state == State::Delaying; }
    // This end ends the link: a stream closes, a serial line goes deaf.
    void close();
    // Drops the conversation (the bytes read, the kept exchange, a reply under way) and the
    // printer's claim; the state is the caller's to set.
    void forget();
    void cancelPending();
    void take(const sdk::Frame& f);
    void handle(const sdk::Frame& f);
    void hold(const sdk::Frame& f);
    void handleHello(const sdk::Frame& f);
    void handleRequest(const sdk::Frame& f);
    // Sends a reply now, or holds it back for `printMs` of printing and then `silentMs`.
    void answer(quint16 seq, const QByteArray& frame, int printMs, int silentMs);
    void onDeliverTimer();
    void onBusyTick();
    void onIdle();
    void transmit(const QByteArray& frame);
    bool receiving() const { return m_receiving && m_receiving(); }

    Server* m_server;
    Line m_line;
    Send m_send;
    std::function<void()> m_close;
    std::function<bool()> m_receiving;
    State m_state = State::AwaitingHello;
    sdk::FrameReader m_reader;
    QString m_sessionId; // version 2: the session whose exchanges the model keeps
    QString m_owner; // version 2: the terminal the session belongs to
    std::optional<Exchange> m_last; // version 1: the link's last exchange, kept here
    QByteArray m_reply; // the reply under way
    quint16 m_pendingSeq = 0;
    int m_silentMs = 0; // the silent delay still to come after printing
    QList<sdk::Frame> m_queue; // frames that came while a reply was under way
    QTimer m_idle, m_busy, m_deliver;
};

} // namespace emulator
