#pragma once
// Request/reply over a CommLink: sequence numbers, repeats after a lost or garbled reply, and
// keep-alive frames. Private to the SDK; CompactPrinter is its one user.
#include "codec.h"

namespace sdk {

class CommLink;

class Session {
public:
    // Attempts per exchange: the first and two repeats with the same sequence number.
    static constexpr int kAttempts = 3;

    explicit Session(CommLink* link)
        : m_link(link)
    {
    }

    // Sends one frame and returns the printer's answer to it (never a Busy frame). Repeats the
    // same frame on silence or garbage; raises SdkError when the attempts run out or the link
    // fails, after which the session is broken and every later exchange raises at once.
    Frame exchange(FrameKind kind, QByteArrayView payload);

    bool broken() const { return m_broken; }
    // The sequence number of the last exchange.
    quint16 lastSeq() const { return m_seq; }

private:
    Frame awaitAnswer(quint16 seq, bool& garbled);

    CommLink* m_link;
    FrameReader m_reader;
    quint16 m_seq = 0;
    bool m_broken = false;
};

} // namespace sdk
