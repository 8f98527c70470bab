// Frame codec: hex vectors, cut points, corruption and resynchronisation.
#include "sdk/codec.h"

#include "vectors.h"

#include <gtest/gtest.h>

#include <QList>

using namespace sdk;

using sdk_test::Vector;

TEST(SdkCrc, KnownCheckValues)
{
    // The standard check values of both algorithms over "123456789".
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc8("123456789"), 0xF4);
}

// Runs each test below once per documented vector, which pairs a kind, sequence and payload with
// the exact bytes of its frame.
class SdkCodecVector : public ::testing::TestWithParam<Vector> { };

TEST_P(SdkCodecVector, EncodesToTheDocumentedBytes)
{
    const Vector& v = GetParam();
    EXPECT_EQ(encodeFrame(v.kind, v.seq, QByteArray::fromHex(v.payloadHex)).toHex(),
        QByteArray(v.frameHex));
}

TEST_P(SdkCodecVector, DecodesTheDocumentedBytes)
{
    const Vector& v = GetParam();
    const QByteArray wire = QByteArray::fromHex(v.frameHex);
    const DecodeResult r = decodeFrame(wire);
    ASSERT_EQ(r.status, DecodeStatus::Frame) << r.reason;
    // The consumed count must cover the whole frame and no more, because a reader drops that many
    // bytes before it looks for the next frame.
    EXPECT_EQ(r.consumed, wire.size());
    EXPECT_EQ(r.frame, (Frame { v.kind, v.seq, QByteArray::fromHex(v.payloadHex) }));
}

TEST_P(SdkCodecVector, NeedsMoreAtEveryCutPoint)
{
    const QByteArray wire = QByteArray::fromHex(GetParam().frameHex);
    // Starts at 0, so empty input counts as incomplete too. Nothing may be consumed, since the
    // bytes so far are still needed when the rest arrives.
    for (qsizetype cut = 0; cut < wire.size(); ++cut) {
        const DecodeResult r = decodeFrame(QByteArrayView(wire).first(cut));
        EXPECT_EQ(r.status, DecodeStatus::NeedMore) << "cut at " << cut;
        EXPECT_EQ(r.consumed, 0) << "cut at " << cut;
    }
}

TEST_P(SdkCodecVector, EveryFlippedBitIsRejected)
{
    const QByteArray wire = QByteArray::fromHex(GetParam().frameHex);
    for (qsizetype i = 0; i < wire.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            // A fresh copy each time keeps exactly one bit wrong. A 13-byte frame without payload
            // gives 104 damaged versions.
            QByteArray bad = wire;
            bad[i] = char(bad[i] ^ (1 << bit));
            const DecodeResult r = decodeFrame(bad);
            // A flip in the length may make the frame look longer: need-more is fine then,
            // what must never happen is a frame accepted.
            EXPECT_NE(r.status, DecodeStatus::Frame) << "byte " << i << " bit " << bit;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SdkCodecVector, ::testing::ValuesIn(sdk_test::kVectors),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SdkCodec, RoundTripsEveryKindAndEdgeSequence)
{
    const FrameKind kinds[] = { FrameKind::Hello, FrameKind::Welcome, FrameKind::Refuse,
        FrameKind::Request, FrameKind::Reply, FrameKind::Busy, FrameKind::Error };
    // The values lie at both ends of the 16-bit range and on either side of the step from one byte
    // to two.
    const quint16 seqs[] = { 0, 1, 0x00FF, 0x0100, 0xFFFF };
    // Payloads holding the start marker and what looks like a header must not confuse framing.
    const QByteArray payloads[] = { {}, QByteArray(1, kStx),
        QByteArray::fromHex("0204000200000005"), QByteArray(70000, 'x') };
    for (FrameKind k : kinds)
        for (quint16 s : seqs)
            for (const QByteArray& p : payloads) {
                const QByteArray wire = encodeFrame(k, s, p);
                // The 70000-byte payload does not fit a 16-bit length, so it also shows that the
                // upper half of the length field is used.
                EXPECT_EQ(wire.size(), kFrameOverhead + p.size());
                const DecodeResult r = decodeFrame(wire);
                ASSERT_EQ(r.status, DecodeStatus::Frame) << r.reason;
                EXPECT_EQ(r.frame, (Frame { k, s, p }));
            }
}

// The limit itself is still allowed; the LengthOneAboveMax case below holds the other side of it.
TEST(SdkCodec, MaximumPayloadIsAccepted)
{
    const QByteArray p(kMaxPayload, '\x55');
    const DecodeResult r = decodeFrame(encodeFrame(FrameKind::Request, 9, p));
    ASSERT_EQ(r.status, DecodeStatus::Frame);
    EXPECT_EQ(r.frame.payload.size(), qsizetype(kMaxPayload));
}

// One damaged input, with the number of bytes the decoder should tell its caller to drop.
struct BadCase {
    const char* name;
    const char* hex;
    // Counts up to the next possible start marker, or to the end if there is none. For 41424302 it
    // is 3, which keeps the final 02 as a possible start.
    qsizetype consumed;
};

class SdkCodecInvalid : public ::testing::TestWithParam<BadCase> { };

TEST_P(SdkCodecInvalid, IsRejectedAndSkipsToTheNextMarker)
{
    const DecodeResult r = decodeFrame(QByteArray::fromHex(GetParam().hex));
    EXPECT_EQ(r.status, DecodeStatus::Invalid);
    EXPECT_EQ(r.consumed, GetParam().consumed);
}

// BadHeaderCheckMarkerInside has another 02 at index 2, so only 2 bytes go, while BadHeaderCheck
// has none and loses all 9. UnknownKind needs just two bytes to be rejected.
INSTANTIATE_TEST_SUITE_P(Cases, SdkCodecInvalid,
    ::testing::Values(
        // Rejected from the length field alone, before a single payload byte is waited for.
        BadCase { "LengthOneAboveMax", "0204000100100001", 8 },
        BadCase { "LengthAllOnes", "02040001ffffffff", 8 }, BadCase { "UnknownKind", "0208", 2 },
        BadCase { "KindZero", "0200", 2 }, BadCase { "NoMarker", "414243", 3 },
        BadCase { "GarbageThenMarker", "41424302", 3 },
        BadCase { "BadHeaderCheck", "020600030000000000", 9 },
        BadCase { "BadHeaderCheckMarkerInside", "020602030000000000", 2 },
        BadCase { "BadCrc", "02060003000000006a88be2c07", 13 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SdkFrameReader, ResynchronisesAfterGarbage)
{
    const QByteArray a = encodeFrame(FrameKind::Reply, 3, "abc");
    const QByteArray b = encodeFrame(FrameKind::Busy, 4, {});
    QByteArray corrupt = encodeFrame(FrameKind::Reply, 5, "zzz");
    // The header takes 9 bytes, so index 10 is the second 'z' of the payload. The header stays
    // valid and only the final CRC can reveal the damage.
    corrupt[10] = 'y';
    // Garbage with stray markers, a frame, a corrupted frame, a truncated header, a frame.
    const QByteArray stream
        = QByteArray("\x02\x02noise\x02", 8) + a + corrupt + QByteArray::fromHex("020500") + b;
    // Feeding byte by byte must give the same frames as feeding all at once.
    for (qsizetype chunk : { qsizetype(1), qsizetype(3), stream.size() }) {
        FrameReader reader;
        QList<Frame> got;
        for (qsizetype i = 0; i < stream.size(); i += chunk) {
            // The stream is 56 bytes, so chunks of 3 leave a last piece of 2, which the minimum
            // allows for.
            reader.feed(QByteArrayView(stream).sliced(i, std::min(chunk, stream.size() - i)));
            Frame f;
            // One feed can complete several frames, so the reader is drained before more bytes go
            // in.
            while (reader.next(f))
                got.append(f);
        }
        ASSERT_EQ(got.size(), 2) << "chunk " << chunk;
        EXPECT_EQ(got[0], (Frame { FrameKind::Reply, 3, "abc" }));
        EXPECT_EQ(got[1], (Frame { FrameKind::Busy, 4, {} }));
        EXPECT_EQ(reader.buffered(), 0);
        // The sum is 8 bytes of garbage, 16 of the corrupted frame and 3 of the cut header, 27 in
        // total, whatever the chunk size.
        EXPECT_EQ(reader.skipped(), 8 + corrupt.size() + 3) << "chunk " << chunk;
    }
}

// If the reader trusted the length, it would take the following reply as payload and wait on. The
// first call to next must get past the bad header and return the reply.
TEST(SdkFrameReader, OversizedLengthDoesNotWaitForItsBytes)
{
    FrameReader reader;
    reader.feed(QByteArray::fromHex("02040001ffffffff"));
    reader.feed(encodeFrame(FrameKind::Reply, 1, "ok"));
    Frame f;
    ASSERT_TRUE(reader.next(f));
    EXPECT_EQ(f.payload, QByteArray("ok"));
}
