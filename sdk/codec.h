#pragma once
// The frame layer of the printer wire protocol: pure functions over bytes, no I/O, so the same
// code serves the driver, the virtual printer and the fuzz targets.
//
//   offset  size  field
//   0       1     STX (0x02)
//   1       1     kind (FrameKind)
//   2       2     sequence number, big-endian
//   4       4     payload length, big-endian, at most kMaxPayload
//   8       1     header check: CRC-8 (poly 0x07, init 0) over bytes 1..7
//   9       n     payload
//   9+n     4     CRC-32 (IEEE 802.3) over bytes 1..8+n, big-endian
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <cstdint>
#include <optional>

namespace sdk {

inline constexpr char kStx = 0x02;
inline constexpr qsizetype kHeaderSize = 9;
inline constexpr qsizetype kTrailerSize = 4;
inline constexpr qsizetype kFrameOverhead = kHeaderSize + kTrailerSize;
// 1 MiB: far above the largest receipt document, small enough that a corrupted length can never
// make a reader reserve more than this.
inline constexpr quint32 kMaxPayload = 1024 * 1024;

enum class FrameKind : quint8 {
    Hello = 0x01, // terminal -> printer: handshake with the terminal identity record
    Welcome = 0x02, // printer -> terminal: handshake accepted
    Refuse = 0x03, // printer -> terminal: handshake refused (code + reason)
    Request = 0x04, // terminal -> printer: command + arguments
    Reply = 0x05, // printer -> terminal: status + response text
    Busy = 0x06, // printer -> terminal: still working on the request (keep-alive)
    Error = 0x07, // printer -> terminal: the request could not be taken at all (code + reason)
};

bool isKnownFrameKind(quint8 kind);
const char* frameKindName(FrameKind kind);

struct Frame {
    FrameKind kind = FrameKind::Request;
    quint16 seq = 0;
    QByteArray payload;

    bool operator==(const Frame&) const = default;
};

quint8 crc8(QByteArrayView data);
quint32 crc32(QByteArrayView data);

// The complete wire bytes of one frame. The payload must not exceed kMaxPayload.
QByteArray encodeFrame(FrameKind kind, quint16 seq, QByteArrayView payload);
inline QByteArray encodeFrame(const Frame& f)
{
    return encodeFrame(f.kind, f.seq, f.payload);
}

enum class DecodeStatus {
    Frame, // a whole frame was taken from the front of the input
    NeedMore, // the input is a valid beginning of a frame; nothing consumed
    Invalid, // the front of the input is no frame; skip `consumed` bytes and try again
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::NeedMore;
    // Frame: the frame's size. Invalid: bytes up to the next start marker after the first byte
    // (or all the input when there is none). NeedMore: 0.
    qsizetype consumed = 0;
    Frame frame;
    // Why the input is invalid (for diagnostics); empty otherwise.
    const char* reason = "";
    // Invalid only in its CRC-32: a frame whose header checked out (so `frame.kind` and
    // `frame.seq` are what was sent) but whose bytes were damaged on the way.
    bool corrupt = false;
};

// Decodes the frame at the front of `input`. Fields are validated as soon as their bytes are
// present, so garbage is rejected without waiting for a length's worth of bytes and a length
// above kMaxPayload is rejected before anything is allocated.
DecodeResult decodeFrame(QByteArrayView input);

// Accumulates bytes from a stream and hands out frames, skipping garbage between them.
class FrameReader {
public:
    void feed(QByteArrayView bytes) { m_buffer.append(bytes.data(), bytes.size()); }
    // The next frame if one is complete; invalid input is skipped and counted.
    bool next(Frame& out);
    void clear();
    qsizetype buffered() const { return m_buffer.size(); }
    // The sequence number of the frame still arriving, once its bytes have come that far (after
    // next() returned false, what is buffered is the start of a frame).
    std::optional<quint16> arrivingSeq() const;
    // Bytes skipped as garbage since construction or the last clear().
    qsizetype skipped() const { return m_skipped; }
    // Whether a damaged answer (not a keep-alive) with this sequence number was skipped since the
    // last clear(): an answer that is known lost at once, without waiting for a timeout.
    bool skippedCorrupt(quint16 seq) const { return m_corruptSeqs.contains(seq); }

private:
    QByteArray m_buffer;
    qsizetype m_skipped = 0;
    QList<quint16> m_corruptSeqs; // damaged frames other than keep-alives, by sequence number
};

} // namespace sdk
