#include "session.h"
#include "SdkError.h"
#include "links.h"

namespace sdk {

Frame Session::exchange(FrameKind kind, QByteArrayView payload)
{
    if (m_broken)
        throw SdkError(ErrLinkClosed,
            QStringLiteral("The link to the printer failed earlier and is no longer used"));
    if (!m_link || !m_link->isOpen())
        throw SdkError(ErrLinkClosed, QStringLiteral("The link to the printer is closed"));
    if (payload.size() > qsizetype(kMaxPayload))
        throw SdkError(ErrInvalidArgument,
            QStringLiteral("The request of %1 bytes is larger than the limit of %2 bytes")
                .arg(payload.size())
                .arg(kMaxPayload));

    const quint16 seq = ++m_seq;
    const QByteArray wire = encodeFrame(kind, seq, payload);
    try {
        for (int attempt = 1;; ++attempt) {
            bool garbled = false;
            try {
                m_link->writeAll(wire);
                Frame answer = awaitAnswer(seq, garbled);
                if (!garbled)
                    return answer;
            } catch (const SdkError& e) {
                if (e.code() != ErrTimeout || attempt == kAttempts)
                    throw;
            }
            if (attempt == kAttempts)
                throw SdkError(ErrBadFrame,
                    QStringLiteral("The printer's reply was corrupted on every attempt"));
            // What is still in flight belongs to the failed attempt; the repeat keeps the
            // sequence number, so the printer answers it from its last reply.
            m_link->discardInput();
            m_reader.clear();
        }
    } catch (...) {
        m_broken = true;
        throw;
    }
}

// Reads until the answer to `seq` arrives. Busy frames and answers to earlier attempts are
// skipped; each read waits at most the link's timeout, so keep-alives hold a long job open.
// Noise is skipped too: on a serial line it often arrives in a read of its own, with the whole
// reply right behind it. Only when noise is followed by silence does the attempt count as
// garbled (`garbled` set), and the caller asks again.
Frame Session::awaitAnswer(quint16 seq, bool& garbled)
{
    const qsizetype skippedBefore = m_reader.skipped();
    for (;;) {
        Frame f;
        while (m_reader.next(f)) {
            if (f.seq == seq && f.kind != FrameKind::Busy)
                return f;
        }
        try {
            m_reader.feed(m_link->readSome());
        } catch (const SdkError& e) {
            if (e.code() == ErrTimeout && m_reader.skipped() > skippedBefore) {
                garbled = true;
                return {};
            }
            throw;
        }
    }
}

} // namespace sdk
