// The virtual printer's server as a terminal meets it: any byte sequence sent over a real TCP
// connection to the running printer, frame by frame, through its handshake, its repeat cache and
// its device model. The model alone is the `printer` target; this one adds what the server does
// with the frames around it. Every whole frame sent gets exactly one well-formed answer with its
// sequence number; a repeated request is answered with the first reply's very bytes and runs
// nothing; a fresh reply is exactly one execution; nothing any terminal sends stops the printer
// from answering the next.
#include "codec.h"
#include "protocol.h"
#include "virtualprinter.h"

#include <QCoreApplication>
#include <QHash>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
// A bound, not a measurement: a printer that has not answered a frame by then has hung.
constexpr int kAnswerBoundMs = 20000;

emulator::VirtualPrinterThread& printer()
{
    static int argc = 1;
    static char name[] = "fuzz_server";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    static emulator::VirtualPrinterThread p;
    return p;
}

// One terminal's connection, as plain blocking POSIX calls.
class Terminal {
public:
    explicit Terminal(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        require(m_fd >= 0, "no socket");
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        require(::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0,
            "the printer refused a connection");
    }
    ~Terminal() { ::close(m_fd); }

    void send(QByteArrayView bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n
                = ::send(m_fd, bytes.data() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // the printer closed the link; what is left is never read
            done += n;
        }
    }

    // The next whole frame from the printer, with its exact bytes; false at end of stream.
    bool next(sdk::Frame& frame, QByteArray& bytes)
    {
        for (;;) {
            while (m_buffer.size() > 0) {
                const sdk::DecodeResult r = sdk::decodeFrame(m_buffer);
                if (r.status == sdk::DecodeStatus::NeedMore)
                    break;
                require(r.status == sdk::DecodeStatus::Frame, "the printer sent bytes no frame");
                frame = r.frame;
                bytes = m_buffer.left(r.consumed);
                m_buffer.remove(0, r.consumed);
                return true;
            }
            // libFuzzer's timer signals interrupt waits: wait again, within the one bound.
            const auto deadline
                = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerBoundMs);
            int ready = 0;
            while (ready != 1) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                require(left.count() > 0, "the printer did not answer");
                pollfd p { m_fd, POLLIN, 0 };
                ready = ::poll(&p, 1, int(left.count()));
                require(ready == 1 || (ready < 0 && errno == EINTR) || ready == 0,
                    "waiting for the printer failed");
            }
            char chunk[4096];
            ssize_t n;
            do
                n = ::recv(m_fd, chunk, sizeof chunk, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) {
                require(m_buffer.isEmpty(), "the link closed inside a frame");
                return false;
            }
            m_buffer.append(chunk, n);
        }
    }

    // Half-closes and waits for the printer to close its end: it has let the session go then.
    void finish()
    {
        ::shutdown(m_fd, SHUT_WR);
        sdk::Frame f;
        QByteArray bytes;
        while (next(f, bytes)) { }
    }

private:
    int m_fd = -1;
    QByteArray m_buffer;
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    emulator::VirtualPrinterThread& vp = printer();
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    Terminal t(vp.port());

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
        // Counted before sending: the printer may run a request before send returns.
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
            require(t.next(got, bytes), "the link closed without an answer");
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
