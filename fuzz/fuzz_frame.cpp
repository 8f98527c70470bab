// The wire frame decoder as both ends use it: decodeFrame on a buffer (the virtual printer) and
// FrameReader on a stream that arrives in pieces (the driver), then every payload decoder on
// what comes out. Bytes on a serial line can be anything; none may crash, allocate without
// bound, or decode differently depending on how the stream was cut.
#include "sdk/codec.h"
#include "sdk/protocol.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_frame: %s\n", what);
        std::abort();
    }
}

// A decoded payload, encoded again, decodes to the same value.
template <typename T, typename Dec, typename Enc>
void roundTrip(QByteArrayView payload, Dec decode, Enc encode, const char* what)
{
    const std::optional<T> v = decode(payload);
    if (!v)
        return;
    const std::optional<T> again = decode(encode(*v));
    require(again && *again == *v, what);
}

void decodePayload(const sdk::Frame& f)
{
    const QByteArrayView p(f.payload);
    switch (f.kind) {
    case sdk::FrameKind::Request:
        roundTrip<sdk::Request>(p, sdk::decodeRequest, sdk::encodeRequest, "request round trip");
        break;
    case sdk::FrameKind::Reply:
        roundTrip<sdk::Reply>(p, sdk::decodeReply, sdk::encodeReply, "reply round trip");
        break;
    case sdk::FrameKind::Hello:
        roundTrip<sdk::Hello>(p, sdk::decodeHello, sdk::encodeHello, "hello round trip");
        break;
    case sdk::FrameKind::Welcome:
        // Its form depends on the version of the Hello it answers: both are read.
        for (const quint8 version : { sdk::kProtocolVersion1, sdk::kProtocolVersion })
            roundTrip<sdk::Welcome>(
                p, [version](QByteArrayView b) { return sdk::decodeWelcome(b, version); },
                [version](const sdk::Welcome& w) { return sdk::encodeWelcome(w, version); },
                "welcome round trip");
        break;
    case sdk::FrameKind::Refuse:
    case sdk::FrameKind::Error:
        roundTrip<sdk::Fault>(p, sdk::decodeFault, sdk::encodeFault, "fault round trip");
        break;
    case sdk::FrameKind::Busy:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));

    // The whole input at once, as a buffer.
    QList<sdk::Frame> frames;
    qsizetype pos = 0;
    while (pos < input.size()) {
        const sdk::DecodeResult r = sdk::decodeFrame(input.sliced(pos));
        if (r.status == sdk::DecodeStatus::NeedMore) {
            require(r.consumed == 0, "NeedMore consumed bytes");
            break;
        }
        require(r.consumed > 0 && r.consumed <= input.size() - pos, "consumed out of range");
        if (r.status == sdk::DecodeStatus::Frame) {
            require(r.frame.payload.size() <= qsizetype(sdk::kMaxPayload), "payload over limit");
            // What was taken is exactly the frame's own encoding.
            require(sdk::encodeFrame(r.frame) == input.sliced(pos, r.consumed).toByteArray(),
                "frame does not re-encode to its bytes");
            frames.append(r.frame);
            decodePayload(r.frame);
        } else {
            require(*r.reason != '\0', "invalid without a reason");
        }
        pos += r.consumed;
    }

    // The same bytes as a stream, cut into pieces whose sizes come from the input itself.
    sdk::FrameReader reader;
    QList<sdk::Frame> streamed;
    std::uint32_t cut = 2166136261u;
    for (std::size_t i = 0; i < size && i < 16; ++i)
        cut = (cut ^ data[i]) * 16777619u;
    qsizetype fed = 0;
    while (fed < input.size()) {
        const qsizetype piece = std::min<qsizetype>(1 + qsizetype(cut % 23), input.size() - fed);
        cut = cut * 1103515245u + 12345u;
        reader.feed(input.sliced(fed, piece));
        fed += piece;
        sdk::Frame f;
        while (reader.next(f))
            streamed.append(f);
    }
    require(streamed == frames, "stream cut into pieces decodes differently");
    require(reader.buffered() <= input.size(), "reader holds more than it was fed");
    return 0;
}
