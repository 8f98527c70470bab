#include "session.h"
#include "links.h"
#include "logging.h"
#include "sdkerror.h"

#include <QDeadlineTimer>
#include <QThread>

#include <optional>

namespace sdk {

namespace {

    // Between tries to resume while another terminal holds the printer.
    constexpr int kBusyPauseMs = 50;

    void traceSent(const QByteArray& wire)
    {
        qCDebug(lcSdkWire).noquote() << "->" << wire.toHex(' ');
    }

} // namespace

Frame Session::exchange(FrameKind kind, QByteArrayView payload, bool changesPrinter)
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
    // Once the request was written (even in part) the printer may have run it.
    bool mayHaveRun = false;
    bool relink = false;
    int timeouts = 0;
    // Set at the first busy answer to a resume: the wait for the printer to be free ends there.
    std::optional<QDeadlineTimer> busyUntil;
    std::optional<SdkError> last;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            if (relink) {
                relink = false;
                if (!m_resume || !m_link->reopen())
                    break;
                qCDebug(lcSdk) << "link reopened; resuming the conversation at seq" << seq;
                m_reader.clear();
                // A printer that no longer knows the conversation cannot tell whether it ran
                // the request: repeating it could print twice.
                if (!resumeWhenFree(seq, busyUntil) && mayHaveRun && changesPrinter) {
                    m_broken = true;
                    throw SdkError(ErrOutcomeUnknown,
                        outcomeUnknownText()
                            + QStringLiteral(": the printer no longer knows the conversation"));
                }
            }
            mayHaveRun = true;
            traceSent(wire);
            m_link->writeAll(wire);
            bool garbled = false;
            Frame answer = awaitAnswer(seq, garbled);
            if (!garbled)
                return answer;
            last = SdkError(
                ErrBadFrame, QStringLiteral("The printer's reply was corrupted on every attempt"));
        } catch (const SdkError& e) {
            if (e.code() == ErrOutcomeUnknown)
                throw;
            qCDebug(lcSdk).noquote() << "attempt" << attempt << "of seq" << seq
                                     << "failed:" << e.description() << "code" << e.code();
            last = e;
            // Silence may be a slow printer (keep-alives aside) or a dead link: the first
            // silent attempt is repeated on the same link, the next over a reopened one when
            // the conversation can be resumed. Silence in the middle of a frame is a link cut
            // off (a serial line shows it so): reopened at once.
            if (e.code() != ErrTimeout
                || (m_resume && (++timeouts >= 2 || m_reader.buffered() > 0)))
                relink = true;
        }
        // What is still in flight belongs to the failed attempt; the repeat keeps the sequence
        // number, so the printer answers it from its last reply.
        if (m_link->isOpen())
            m_link->discardInput();
        m_reader.clear();
    }
    m_broken = true;
    qCDebug(lcSdk) << "giving up seq" << seq;
    if (changesPrinter && mayHaveRun)
        throw SdkError(
            ErrOutcomeUnknown, outcomeUnknownText() + QStringLiteral(": ") + last->description());
    throw *last;
}

// Another terminal may have taken the printer while the link was down; it is asked again until
// the printer is free or one read timeout has passed, since giving up now would leave a receipt
// that may have printed unknown.
bool Session::resumeWhenFree(quint16 seq, std::optional<QDeadlineTimer>& busyUntil)
{
    for (;;) {
        try {
            return m_resume(seq);
        } catch (const SdkError& e) {
            if (e.code() != ErrBusy)
                throw;
            if (!busyUntil)
                busyUntil = QDeadlineTimer(m_link->readTimeoutMs());
            if (busyUntil->remainingTime() <= kBusyPauseMs)
                throw;
            qCDebug(lcSdk) << "the printer is busy with another terminal; resuming again";
        }
        QThread::msleep(kBusyPauseMs);
        // Over TCP the printer closed the link after its answer; a serial line is drained.
        if (!m_link->reopen())
            throw SdkError(ErrLinkClosed, QStringLiteral("The link to the printer is closed"));
        m_reader.clear();
    }
}

Frame Session::handshake(quint16 seq, QByteArrayView payload)
{
    const QByteArray wire = encodeFrame(FrameKind::Hello, seq, payload);
    traceSent(wire);
    m_link->writeAll(wire);
    bool garbled = false;
    Frame answer = awaitAnswer(seq, garbled);
    if (garbled)
        throw SdkError(
            ErrBadFrame, QStringLiteral("The printer's answer to the handshake was corrupted"));
    return answer;
}

// Reads until the answer to `seq` arrives. Busy frames and answers to earlier attempts are
// skipped; each read waits at most the link's timeout, so keep-alives hold a long job open.
// Noise is skipped too: on a serial line it often arrives in a read of its own, with the whole
// reply right behind it. An answer damaged on the way (its header checked out, its CRC did
// not) is lost for sure: `garbled` is set at once and the caller asks again. Noise followed by
// silence counts as garbled too, when the read times out.
Frame Session::awaitAnswer(quint16 seq, bool& garbled)
{
    const qsizetype skippedBefore = m_reader.skipped();
    for (;;) {
        Frame f;
        while (m_reader.next(f)) {
            if (f.seq == seq && f.kind != FrameKind::Busy)
                return f;
        }
        if (m_reader.skippedCorrupt(seq)) {
            garbled = true;
            return {};
        }
        try {
            const QByteArray bytes = m_link->readSome();
            if (!bytes.isEmpty())
                qCDebug(lcSdkWire).noquote() << "<-" << bytes.toHex(' ');
            m_reader.feed(bytes);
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
