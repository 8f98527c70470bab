// The virtual printer's server as a terminal meets it: any byte sequence sent over a link to the
// printer, frame by frame, through its handshake, its one-terminal claim, its repeat cache and its
// device model. The model alone is the `printer` target; this one adds what the server does
// with the frames around it. Every whole frame sent gets exactly one well-formed answer with its
// sequence number; a repeated request is answered with the first reply's very bytes and runs
// nothing; a fresh reply is exactly one execution; nothing any terminal sends stops the printer
// from answering the next.
//
// The link is in-process (the server's own session code, fed on this thread) and the state is
// kept in memory: a socket round trip per frame and a synced state file per request would cap
// the run at a few dozen inputs a second, and neither is what this target looks for. The TCP
// transport and the state file have their own tests.
#include "emulator/server.h"
#include "sdk/codec.h"
#include "sdk/protocol.h"

#include <QCoreApplication>
#include <QHash>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_server: %s\n", what);
        std::abort();
    }
}

constexpr int kErrBusy = -12; // the terminal side's code for "another terminal holds it"
constexpr int kErrProtocol = -13; // a frame that makes no sense here
constexpr int kMaxFrames = 64;

// What a terminal session's last exchange was, as this harness saw it: the printer keeps it
// across links (and inputs), so a resumed session's repeat is answered from it.
struct Last {
    bool have = false;
    quint16 seq = 0;
    QByteArray request; // payload
    QByteArray reply; // frame bytes
};

QHash<QString, Last>& sessions()
{
    static QHash<QString, Last> s;
    return s;
}

// A printer keeps every Z report it printed, and each new one copies that history: past this
// many the harness starts a fresh printer, so a long run stays fast and bounded in memory.
constexpr qsizetype kMaxZReports = 200;

// One printer serves every input in turn, as a running printer serves terminal after terminal.
emulator::Server& printer()
{
    static int argc = 1;
    static char name[] = "fuzz_server";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    static std::unique_ptr<emulator::Server> server;
    if (!server || server->model().state().zReports.size() > kMaxZReports) {
        server.reset();
        sessions().clear(); // the new printer knows none of them
        emulator::ServerOptions o;
        o.port = -1; // no socket: terminals come in over in-process links
        // No state path: the model keeps its state in memory.
        server = std::make_unique<emulator::Server>(o);
        QString error;
        require(server->start(&error), "the printer did not start");
    }
    return *server;
}

// One terminal's link. The printer handles what is sent at once (no delays are switched on),
// so every answer is there when send() returns.
class Terminal {
public:
    explicit Terminal(emulator::Server& server)
        : m_server(server)
        , m_link(server.openLink(
              [this](const QByteArray& b) { m_out.append(b); }, [this] { m_closed = true; }))
    {
    }
    ~Terminal() { m_server.dropLink(m_link); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void send(QByteArrayView bytes)
    {
        if (!m_closed) // the printer dropped the link: what is left never arrives
            m_server.feedLink(m_link, bytes);
    }

    // The next whole frame from the printer, with its exact bytes; false when it sent no more.
    bool next(sdk::Frame& frame, QByteArray& bytes)
    {
        if (m_out.isEmpty())
            return false;
        const sdk::DecodeResult r = sdk::decodeFrame(m_out);
        require(r.status != sdk::DecodeStatus::NeedMore, "the printer sent part of a frame");
        require(r.status == sdk::DecodeStatus::Frame, "the printer sent bytes no frame");
        frame = r.frame;
        bytes = m_out.left(r.consumed);
        m_out.remove(0, r.consumed);
        return true;
    }

    // Hangs up; whatever the printer sent unasked must still be whole frames.
    void finish()
    {
        sdk::Frame f;
        QByteArray bytes;
        while (next(f, bytes)) { }
    }

private:
    emulator::Server& m_server;
    QByteArray m_out; // sent by the printer, not yet read
    bool m_closed = false;
    emulator::Session* m_link;
};

// What an answer to `sent` must look like, whatever it says.
void checkAnswer(const sdk::Frame& sent, const sdk::Frame& got)
{
    require(got.seq == sent.seq, "answer carries another sequence number");
    switch (got.kind) {
    case sdk::FrameKind::Welcome:
        require(sent.kind == sdk::FrameKind::Hello, "welcome to no hello");
        require(
            sdk::decodeWelcome(got.payload, sdk::decodeHello(sent.payload)->version).has_value(),
            "welcome does not decode in the form of its hello's version");
        break;
    case sdk::FrameKind::Refuse:
        require(sent.kind == sdk::FrameKind::Hello, "refusal of no hello");
        require(sdk::decodeFault(got.payload).has_value(), "refusal does not decode");
        break;
    case sdk::FrameKind::Error:
        require(sdk::decodeFault(got.payload).has_value(), "error does not decode");
        break;
    case sdk::FrameKind::Reply: {
        require(sent.kind == sdk::FrameKind::Request, "reply to no request");
        const auto reply = sdk::decodeReply(got.payload);
        require(reply.has_value(), "reply does not decode");
        if (reply->status == 0)
            require(reply->text.startsWith(u'0'), "accepted reply not led by 0");
        else
            require(reply->text.startsWith(QStringLiteral("1|%1|").arg(reply->status)),
                "refusal text not \"1|code|reason\"");
        break;
    }
    default:
        require(false, "answer of a kind a printer never sends");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    emulator::Server& vp = printer();
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    Terminal t(vp);

    bool handshaken = false;
    Last linkLast; // a version-1 conversation's, kept with its link
    Last* last = &linkLast;
    // The printer's view of the stream: a frame is taken only once enough bytes have arrived
    // to tell it from noise (a valid header that promises a longer payload swallows what
    // follows). Decoded here exactly as the printer decodes what it has received.
    QByteArray received;
    int frames = 0;
    qsizetype pos = 0;
    bool closed = false;
    while (pos < input.size() && frames < kMaxFrames && !closed) {
        // Sent in the pieces the whole input decodes into, so a frame mostly arrives whole.
        const sdk::DecodeResult piece = sdk::decodeFrame(input.sliced(pos));
        const qsizetype n
            = piece.status == sdk::DecodeStatus::NeedMore ? input.size() - pos : piece.consumed;
        // Counted before sending: the printer runs the request before send returns.
        const int executedBefore = vp.executedRequests();
        t.send(input.sliced(pos, n));
        received.append(input.sliced(pos, n));
        pos += n;

        // Several frames may become whole at once; the printer may run them all before their
        // answers are read, so executions are checked per piece sent, once every answer is in.
        int expected = 0;
        for (;;) {
            const sdk::DecodeResult r = sdk::decodeFrame(received);
            if (r.status == sdk::DecodeStatus::NeedMore)
                break;
            received.remove(0, r.consumed);
            if (r.status != sdk::DecodeStatus::Frame)
                continue; // noise: skipped without an answer
            ++frames;
            const sdk::Frame& sent = r.frame;
            sdk::Frame got;
            QByteArray bytes;
            require(t.next(got, bytes), "the printer did not answer");
            checkAnswer(sent, got);

            if (got.kind == sdk::FrameKind::Error) {
                const auto fault = sdk::decodeFault(got.payload);
                if (sent.kind == sdk::FrameKind::Hello && fault->code == kErrBusy) {
                    closed = true; // another terminal held it; the printer closes this link
                    break;
                }
            }
            if (sent.kind == sdk::FrameKind::Hello) {
                if (got.kind == sdk::FrameKind::Welcome || got.kind == sdk::FrameKind::Refuse) {
                    handshaken = got.kind == sdk::FrameKind::Welcome;
                    const auto hello = sdk::decodeHello(sent.payload);
                    linkLast = {};
                    last = &linkLast;
                    if (handshaken && hello->version >= 2) {
                        const auto welcome = sdk::decodeWelcome(got.payload, hello->version);
                        Last& kept = sessions()[hello->sessionId];
                        // Only a resume the printer confirms keeps the session's exchange.
                        if (!welcome->resumed)
                            kept = {};
                        else
                            require(hello->resume, "resumed a session that asked for no resume");
                        last = &kept;
                    }
                }
            } else if (sent.kind == sdk::FrameKind::Request && handshaken && last->have
                && sent.seq == last->seq) {
                if (sent.payload == last->request) {
                    // A repeat: the first reply again, byte for byte, and it runs nothing.
                    require(bytes == last->reply, "a repeat got another answer than the first");
                } else {
                    // Another request under the same number: an error, never the old answer.
                    require(got.kind == sdk::FrameKind::Error
                            && sdk::decodeFault(got.payload)->code == kErrProtocol,
                        "a different request under a repeated number was not refused");
                }
            } else if (got.kind == sdk::FrameKind::Reply) {
                ++expected; // a fresh reply is one execution
                *last = { true, sent.seq, sent.payload, bytes };
            }
        }
        // Nothing ran without its reply, nothing ran twice.
        require(vp.executedRequests() - executedBefore == expected,
            "executions differ from the fresh replies");
    }
    t.finish();
    return 0;
}
