#pragma once
// Request/reply over a CommLink: sequence numbers, repeats after a lost or garbled reply, the
// resumption of a conversation over a reopened link, and keep-alive frames. Private to the SDK;
// CompactPrinter is its one user.
#include "codec.h"

#include <QDeadlineTimer>
#include <functional>
#include <optional>

namespace sdk {

class CommLink;

class Session {
public:
    // Attempts per exchange: the first and two repeats with the same sequence number. A repeat
    // after the link was lost (or after two silent attempts) goes over a reopened link.
    static constexpr int kAttempts = 3;

    // Reopens the link and resumes the conversation with the printer; the argument is the
    // sequence number of the request in flight. Returns true when the printer resumed it (it
    // holds the conversation's last exchange, so the repeat is answered from it), false when it
    // started afresh. Raises SdkError when the link or the handshake fails.
    using Resume = std::function<bool(quint16 seq)>;

    explicit Session(CommLink* link)
        : m_link(link)
    {
    }

    // Without one, a lost link ends the exchange with the link's error.
    void setResume(Resume resume) { m_resume = std::move(resume); }

    // Sends one frame and returns the printer's answer to it (never a Busy frame). Repeats the
    // same frame on silence or a corrupted answer, and over a reopened link when the link was
    // lost; raises SdkError when the attempts run out or the link fails, after which the
    // session is broken and every later exchange raises at once. For a request that changes
    // the printer (`changesPrinter`) that may have been taken but whose answer never came, the
    // error is ErrOutcomeUnknown.
    Frame exchange(FrameKind kind, QByteArrayView payload, bool changesPrinter = false);

    // One handshake frame with a given sequence number (the resumed request's), a single
    // attempt: what resuming sends over the reopened link.
    Frame handshake(quint16 seq, QByteArrayView payload);

    bool broken() const { return m_broken; }
    // The sequence number of the last exchange.
    quint16 lastSeq() const { return m_seq; }

private:
    Frame awaitAnswer(quint16 seq, bool& garbled);
    // m_resume, asked again while the printer answers that another terminal holds it, until
    // `busyUntil` (set at the first such answer of the exchange).
    bool resumeWhenFree(quint16 seq, std::optional<QDeadlineTimer>& busyUntil);

    CommLink* m_link;
    Resume m_resume;
    FrameReader m_reader;
    quint16 m_seq = 0;
    bool m_broken = false;
};

} // namespace sdk
