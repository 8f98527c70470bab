/*
 * Turns frames into wire bytes and back, and picks frames out of a stream that may hold noise.
 * Both directions use the same two checksum tables, built at compile time. FrameReader keeps the
 * unread bytes and runs decodeFrame on their front until it yields a frame or needs more input;
 * rejected bytes are dropped up to the next possible start marker.
 */
#include "codec.h"

#include <array>

namespace sdk {

namespace {

    // This CRC runs low bit first, so the shifts go right and the polynomial is in bit-reversed
    // form; crc32() must shift the same way.
    constexpr std::array<quint32, 256> makeCrc32Table()
    {
        std::array<quint32, 256> t {};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            t[i] = c;
        }
        return t;
    }

    // High bit first, unlike the CRC-32 table. Bits shifted past the eighth stay in c until the
    // final mask: entry 1 reaches 0x80 after seven steps, then 0x107, and is stored as 0x07.
    constexpr std::array<quint8, 256> makeCrc8Table()
    {
        std::array<quint8, 256> t {};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
            t[i] = static_cast<quint8>(c & 0xFF);
        }
        return t;
    }

    constexpr auto kCrc32Table = makeCrc32Table();
    constexpr auto kCrc8Table = makeCrc8Table();

    quint32 readBe32(const char* p)
    {
        // Going through quint8 first keeps a byte such as 0x80 from being sign-extended where char
        // is signed.
        return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16)
            | (quint32(quint8(p[2])) << 8) | quint32(quint8(p[3]));
    }

    void appendBe32(QByteArray& out, quint32 v)
    {
        out.append(char(v >> 24));
        out.append(char((v >> 16) & 0xFF));
        out.append(char((v >> 8) & 0xFF));
        out.append(char(v & 0xFF));
    }

    // The search starts at the second byte, so at least one byte is consumed and a reader that
    // retries moves on. For 02 09 02 the next marker is at offset 2, and consumed is 2.
    DecodeResult invalid(QByteArrayView input, const char* reason)
    {
        DecodeResult r;
        r.status = DecodeStatus::Invalid;
        r.reason = reason;
        const qsizetype next = input.size() > 1 ? input.sliced(1).indexOf(kStx) : -1;
        r.consumed = next < 0 ? input.size() : next + 1;
        return r;
    }

} // namespace

bool isKnownFrameKind(quint8 kind)
{
    // Relies on the kinds being contiguous from Hello to Error; a kind added after Error needs a
    // new upper bound here.
    return kind >= quint8(FrameKind::Hello) && kind <= quint8(FrameKind::Error);
}

const char* frameKindName(FrameKind kind)
{
    switch (kind) {
    case FrameKind::Hello:
        return "Hello";
    case FrameKind::Welcome:
        return "Welcome";
    case FrameKind::Refuse:
        return "Refuse";
    case FrameKind::Request:
        return "Request";
    case FrameKind::Reply:
        return "Reply";
    case FrameKind::Busy:
        return "Busy";
    case FrameKind::Error:
        return "Error";
    }
    return "?";
}

quint8 crc8(QByteArrayView data)
{
    quint8 c = 0;
    for (char b : data)
        c = kCrc8Table[c ^ quint8(b)];
    return c;
}

quint32 crc32(QByteArrayView data)
{
    quint32 c = 0xFFFFFFFFu;
    for (char b : data)
        c = kCrc32Table[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray encodeFrame(FrameKind kind, quint16 seq, QByteArrayView payload)
{
    Q_ASSERT(payload.size() <= qsizetype(kMaxPayload));
    QByteArray out;
    out.reserve(kFrameOverhead + payload.size());
    out.append(kStx);
    out.append(char(kind));
    out.append(char(seq >> 8));
    out.append(char(seq & 0xFF));
    appendBe32(out, quint32(payload.size()));
    // Must come before the payload is appended: out holds just the marker, kind, sequence and
    // length here.
    out.append(char(crc8(QByteArrayView(out).sliced(1, 7))));
    out.append(payload.data(), payload.size());
    appendBe32(out, crc32(QByteArrayView(out).sliced(1)));
    return out;
}

DecodeResult decodeFrame(QByteArrayView input)
{
    DecodeResult need;
    if (input.isEmpty())
        return need;
    if (input[0] != kStx)
        return invalid(input, "no start marker");
    if (input.size() < 2)
        return need;
    if (!isKnownFrameKind(quint8(input[1])))
        return invalid(input, "unknown frame kind");
    // Eight bytes are enough to read the length, so an oversized one is rejected before the header
    // check byte has arrived.
    if (input.size() < 8)
        return need;
    const quint32 length = readBe32(input.data() + 4);
    if (length > kMaxPayload)
        return invalid(input, "length above the maximum");
    if (input.size() < kHeaderSize)
        return need;
    if (quint8(input[8]) != crc8(input.sliced(1, 7)))
        return invalid(input, "bad header check");
    const qsizetype total = kFrameOverhead + qsizetype(length);
    if (input.size() < total)
        return need;
    // With a length of 5 the CRC starts at offset 14, covers the 13 bytes from 1 to 13, and the
    // whole frame takes 18 bytes.
    const qsizetype crcAt = kHeaderSize + qsizetype(length);
    if (readBe32(input.data() + crcAt) != crc32(input.sliced(1, crcAt - 1))) {
        // Still skips only to the next start marker, not over the whole frame, since a good frame
        // may begin within the claimed length.
        DecodeResult bad = invalid(input, "bad CRC");
        bad.corrupt = true;
        bad.frame.kind = FrameKind(quint8(input[1]));
        bad.frame.seq = quint16((quint8(input[2]) << 8) | quint8(input[3]));
        return bad;
    }

    DecodeResult r;
    r.status = DecodeStatus::Frame;
    r.consumed = total;
    r.frame.kind = FrameKind(quint8(input[1]));
    r.frame.seq = quint16((quint8(input[2]) << 8) | quint8(input[3]));
    r.frame.payload = input.sliced(kHeaderSize, length).toByteArray();
    return r;
}

// The loop ends because each invalid result removes at least one byte, and an empty buffer gives
// NeedMore. Damaged frames passed on the way are remembered by sequence number for
// skippedCorrupt().
bool FrameReader::next(Frame& out)
{
    for (;;) {
        DecodeResult r = decodeFrame(m_buffer);
        switch (r.status) {
        case DecodeStatus::NeedMore:
            return false;
        case DecodeStatus::Invalid:
            if (r.corrupt && r.frame.kind != FrameKind::Busy) {
                // The last few are enough: only the answer awaited now matters.
                if (m_corruptSeqs.size() >= 8)
                    m_corruptSeqs.removeFirst();
                m_corruptSeqs.append(r.frame.seq);
            }
            m_skipped += r.consumed;
            m_buffer.remove(0, r.consumed);
            continue;
        case DecodeStatus::Frame:
            m_buffer.remove(0, r.consumed);
            out = std::move(r.frame);
            return true;
        }
    }
}

std::optional<quint16> FrameReader::arrivingSeq() const
{
    // Four bytes reach the end of the sequence number but not the header check, so the number may
    // still be unverified.
    if (m_buffer.size() < 4)
        return std::nullopt;
    return quint16((quint8(m_buffer[2]) << 8) | quint8(m_buffer[3]));
}

void FrameReader::clear()
{
    m_buffer.clear();
    m_skipped = 0;
    m_corruptSeqs.clear();
}

} // namespace sdk
