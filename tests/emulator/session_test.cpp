// A terminal's conversation with the virtual printer, link by link, without a socket: what each
// state of the conversation does with what the terminal sends, above all what it must refuse
// (a request before the handshake, anything on a line gone deaf or a link closed, running a
// request twice while its reply is under way).
#include "emulator/server.h"
#include "emulator/session.h"

#include "sdk/codec.h"
#include "sdk/protocol.h"
#include "sdk/sdkerror.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

using emulator::Session;
using State = Session::State;
using Line = Session::Line;
using Kind = sdk::FrameKind;

constexpr int kErrHandshake = sdk::ErrHandshake;
constexpr int kErrBusy = sdk::ErrBusy;
constexpr int kErrProtocol = sdk::ErrProtocol;

const char* stateName(State s)
{
    switch (s) {
    case State::AwaitingHello:
        return "AwaitingHello";
    case State::Serving:
        return "Serving";
    case State::Printing:
        return "Printing";
    case State::Delaying:
        return "Delaying";
    case State::Deaf:
        return "Deaf";
    case State::Closed:
        return "Closed";
    }
    return "?";
}

QByteArray hello(quint16 seq, const QString& terminalNo = QStringLiteral("FP300TEST01"))
{
    sdk::Hello h;
    h.terminalNo = terminalNo;
    h.sessionId = sdk::newSessionId();
    return sdk::helloFrame(seq, h);
}

QByteArray request(quint16 seq, sdk::Command command, QList<sdk::Arg> args = {})
{
    return sdk::requestFrame(seq, sdk::Request { command, std::move(args) });
}

QByteArray vatQuery(quint16 seq)
{
    return request(seq, sdk::Command::GetVATRate, { qint32(0) });
}

QByteArray xReport(quint16 seq)
{
    return request(seq, sdk::Command::PrintXReport, { qint32(1) });
}

// A printer without transports and one link to it, of either kind.
struct Rig {
    explicit Rig(Line line)
    {
        emulator::ServerOptions o;
        o.port = -1;
        server = std::make_unique<emulator::Server>(o);
        QString error;
        EXPECT_TRUE(server->start(&error)) << error.toStdString();
        session = std::make_unique<Session>(
            server.get(), line, [this](const QByteArray& b) { out.append(b); },
            [this] { ++closes; });
    }

    void send(const QByteArray& bytes) { session->feed(bytes); }

    // What the printer sent since the last call, frame by frame (nothing else may be there).
    QList<sdk::Frame> answers()
    {
        sdk::FrameReader reader;
        reader.feed(out);
        out.clear();
        QList<sdk::Frame> frames;
        sdk::Frame f;
        while (reader.next(f))
            frames.append(f);
        EXPECT_EQ(reader.skipped(), 0) << "the printer sent bytes that are no frame";
        EXPECT_EQ(reader.buffered(), 0) << "the printer sent part of a frame";
        return frames;
    }

    std::unique_ptr<emulator::Server> server;
    std::unique_ptr<Session> session;
    QByteArray out;
    int closes = 0;
};

enum class Input {
    Request, // a new request
    RepeatLast, // the request sent last, again
    Hello,
    StrangerHello, // a handshake from another terminal number
    Stray, // a frame only a printer sends
    HangUp, // the serial line's terminal went away
};

struct Case {
    const char* name;
    Line line;
    State from;
    Input input;
    QList<Kind> answers; // frame kinds sent back, in order
    int errorCode; // of an Error answer, else 0
    State to;
    int executed; // requests run by the input
};

// Puts the rig's link in `state` with the last request sent under sequence number 10 (when the
// state has one) and nothing left to read.
void reach(Rig& rig, State state)
{
    if (state == State::AwaitingHello)
        return;
    rig.send(hello(1));
    switch (state) {
    case State::Printing: // a long print with keep-alives
        rig.server->editFaults([](emulator::Faults& f) { f.lineDelayMs = 3'600'000; });
        rig.send(xReport(10));
        break;
    case State::Delaying: // a reply held back, silently
        rig.server->editFaults([](emulator::Faults& f) { f.replyDelayMs = 3'600'000; });
        rig.send(vatQuery(10));
        break;
    case State::Deaf: // the link is ended after half a reply
    case State::Closed:
        rig.server->editFaults([](emulator::Faults& f) { f.closeLinks = 1; });
        rig.send(vatQuery(10));
        break;
    default:
        rig.send(vatQuery(10));
        break;
    }
    rig.out.clear();
    ASSERT_EQ(rig.session->state(), state) << stateName(rig.session->state());
}

TEST(EmulatorSession, EachStateTakesOrRefusesWhatTheTerminalSends)
{
    const Line tcp = Line::Stream, pty = Line::Serial;
    const QList<Case> cases = {
        { "no request before the handshake", tcp, State::AwaitingHello, Input::Request,
            { Kind::Error }, kErrHandshake, State::AwaitingHello, 0 },
        { "another terminal is refused", tcp, State::AwaitingHello, Input::StrangerHello,
            { Kind::Refuse }, 0, State::AwaitingHello, 0 },
        { "a printer's frame from a terminal", tcp, State::AwaitingHello, Input::Stray,
            { Kind::Error }, kErrProtocol, State::AwaitingHello, 0 },
        { "handshake", tcp, State::AwaitingHello, Input::Hello, { Kind::Welcome }, 0,
            State::Serving, 0 },
        { "a request runs at once", tcp, State::Serving, Input::Request, { Kind::Reply }, 0,
            State::Serving, 1 },
        { "a repeat runs nothing", tcp, State::Serving, Input::RepeatLast, { Kind::Reply }, 0,
            State::Serving, 0 },
        { "a refused handshake ends the conversation", tcp, State::Serving, Input::StrangerHello,
            { Kind::Refuse }, 0, State::AwaitingHello, 0 },
        { "a request while printing waits", tcp, State::Printing, Input::Request, {}, 0,
            State::Printing, 0 },
        { "a repeat while printing waits for the reply", tcp, State::Printing, Input::RepeatLast,
            {}, 0, State::Printing, 0 },
        { "a handshake gives up the print's reply", tcp, State::Printing, Input::Hello,
            { Kind::Welcome }, 0, State::Serving, 0 },
        { "a serial hangup while printing", pty, State::Printing, Input::HangUp, {}, 0,
            State::AwaitingHello, 0 },
        { "a request while delayed waits", tcp, State::Delaying, Input::Request, {}, 0,
            State::Delaying, 0 },
        { "a handshake gives up the delayed reply", tcp, State::Delaying, Input::Hello,
            { Kind::Welcome }, 0, State::Serving, 0 },
        { "a deaf line ignores a request", pty, State::Deaf, Input::Request, {}, 0, State::Deaf,
            0 },
        { "a deaf line ignores a repeat", pty, State::Deaf, Input::RepeatLast, {}, 0, State::Deaf,
            0 },
        { "a deaf line ignores a printer's frame", pty, State::Deaf, Input::Stray, {}, 0,
            State::Deaf, 0 },
        { "a deaf line hears a handshake", pty, State::Deaf, Input::Hello, { Kind::Welcome }, 0,
            State::Serving, 0 },
        { "a deaf line's terminal hangs up", pty, State::Deaf, Input::HangUp, {}, 0,
            State::AwaitingHello, 0 },
        { "a closed link hears no handshake", tcp, State::Closed, Input::Hello, {}, 0,
            State::Closed, 0 },
        { "a closed link runs no request", tcp, State::Closed, Input::Request, {}, 0, State::Closed,
            0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.line);
        reach(rig, c.from);
        const int before = rig.server->executedRequests();
        switch (c.input) {
        case Input::Request:
            rig.send(vatQuery(11));
            break;
        case Input::RepeatLast:
            rig.send(c.from == State::Printing ? xReport(10) : vatQuery(10));
            break;
        case Input::Hello:
            rig.send(hello(2));
            break;
        case Input::StrangerHello:
            rig.send(hello(2, QStringLiteral("SOMEONE-ELSE")));
            break;
        case Input::Stray:
            rig.send(sdk::busyFrame(12));
            break;
        case Input::HangUp:
            rig.session->reset();
            break;
        }
        const QList<sdk::Frame> got = rig.answers();
        QList<Kind> kinds;
        for (const sdk::Frame& f : got)
            kinds.append(f.kind);
        EXPECT_EQ(kinds, c.answers);
        for (const sdk::Frame& f : got) {
            if (f.kind == Kind::Error) {
                EXPECT_EQ(sdk::decodeFault(f.payload)->code, c.errorCode);
            }
        }
        EXPECT_EQ(rig.session->state(), c.to)
            << stateName(rig.session->state()) << " instead of " << stateName(c.to);
        EXPECT_EQ(rig.server->executedRequests() - before, c.executed);
    }
}

// Another terminal holds the printer: a stream is closed after the refusal, a serial line (which
// cannot be closed from the printer's end) stays listening for the terminal's next try.
TEST(EmulatorSession, ARefusalForABusyPrinterClosesAStreamOnly)
{
    for (const Line line : { Line::Stream, Line::Serial }) {
        SCOPED_TRACE(line == Line::Stream ? "stream" : "serial");
        Rig rig(line);
        Session holder(
            rig.server.get(), Line::Stream, [](const QByteArray&) {}, [] {});
        holder.feed(hello(1));
        ASSERT_EQ(holder.state(), State::Serving);

        rig.send(hello(1));
        const QList<sdk::Frame> got = rig.answers();
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(sdk::decodeFault(got[0].payload)->code, kErrBusy);
        EXPECT_EQ(
            rig.session->state(), line == Line::Stream ? State::Closed : State::AwaitingHello);
        EXPECT_EQ(rig.closes, line == Line::Stream ? 1 : 0);

        // Frames behind the refused handshake in the same bytes reach a closed link no more.
        rig.send(hello(2) + vatQuery(3));
        const int answers = int(rig.answers().size());
        EXPECT_EQ(answers, line == Line::Stream ? 0 : 2);
    }
}

// A link closed from this end (half a reply sent) still gives the printer up to the terminal
// that resumes its session on a new link.
TEST(EmulatorSession, AClosedLinkGivesThePrinterToItsResumedSession)
{
    Rig rig(Line::Stream);
    sdk::Hello h;
    h.terminalNo = QStringLiteral("FP300TEST01");
    h.sessionId = sdk::newSessionId();
    rig.send(sdk::helloFrame(1, h));
    rig.server->editFaults([](emulator::Faults& f) { f.closeLinks = 1; });
    rig.send(xReport(2));
    ASSERT_EQ(rig.session->state(), State::Closed);
    ASSERT_EQ(rig.closes, 1);

    QByteArray out;
    Session next(
        rig.server.get(), Line::Stream, [&](const QByteArray& b) { out.append(b); }, [] {});
    h.resume = true;
    next.feed(sdk::helloFrame(3, h) + xReport(2));
    sdk::FrameReader reader;
    reader.feed(out);
    sdk::Frame welcome, reply;
    ASSERT_TRUE(reader.next(welcome));
    EXPECT_EQ(welcome.kind, Kind::Welcome);
    EXPECT_TRUE(sdk::decodeWelcome(welcome.payload, sdk::kProtocolVersion)->resumed);
    ASSERT_TRUE(reader.next(reply));
    EXPECT_EQ(reply.kind, Kind::Reply);
    EXPECT_EQ(reply.seq, 2);
    EXPECT_EQ(rig.server->executedRequests(), 1) << "the repeat ran the report again";
}

// What came while a print was under way is answered after the print's reply, in order; the
// print's repeat meanwhile is answered by that reply alone.
TEST(EmulatorSession, FramesHeldWhilePrintingAreAnsweredAfterThePrint)
{
    Rig rig(Line::Stream);
    rig.send(hello(1));
    rig.out.clear();
    rig.server->editFaults([](emulator::Faults& f) { f.lineDelayMs = 1; });
    rig.send(xReport(2) + xReport(2) + vatQuery(3));
    ASSERT_EQ(rig.session->state(), State::Printing);
    const QDeadlineTimer guard(60'000); // against a hang only; no speed is asserted
    while (rig.session->state() != State::Serving && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(rig.session->state(), State::Serving);

    QList<QPair<Kind, quint16>> got;
    for (const sdk::Frame& f : rig.answers())
        if (f.kind != Kind::Busy)
            got.append({ f.kind, f.seq });
    const QList<QPair<Kind, quint16>> expected = { { Kind::Reply, 2 }, { Kind::Reply, 3 } };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(rig.server->executedRequests(), 2);
}

} // namespace

namespace {

// A version-2 handshake of terminal `serialNum` on session `id`.
QByteArray helloOf(quint16 seq, const QString& id, const QString& serialNum, bool resume)
{
    sdk::Hello h;
    h.terminalNo = QStringLiteral("FP300TEST01");
    h.serialNum = serialNum;
    h.sessionId = id;
    h.resume = resume;
    return sdk::helloFrame(seq, h);
}

// A link of `rig`'s printer other than its own, and what the printer sent on it.
struct OtherLink {
    explicit OtherLink(Rig& rig)
        : session(
            rig.server.get(), Line::Stream, [this](const QByteArray& b) { out.append(b); }, [] {})
    {
    }
    QList<sdk::Frame> answers()
    {
        sdk::FrameReader reader;
        reader.feed(out);
        out.clear();
        QList<sdk::Frame> frames;
        sdk::Frame f;
        while (reader.next(f))
            frames.append(f);
        return frames;
    }
    QByteArray out;
    Session session;
};

std::optional<bool> resumedBy(const sdk::Frame& f)
{
    if (f.kind != Kind::Welcome)
        return std::nullopt;
    const auto w = sdk::decodeWelcome(f.payload, sdk::kProtocolVersion);
    return w ? std::optional<bool>(w->resumed) : std::nullopt;
}

} // namespace

// A session id is the SDK's 32 hexadecimal digits and nothing else: every other id is refused
// with ErrProtocol before the printer keeps anything under it (the state file writes each kept
// session's id, so a huge one made every command slow).
TEST(EmulatorSession, ASessionIdThatIsNot32HexDigitsIsRefusedAndNotKept)
{
    struct IdCase {
        const char* what;
        QString id;
        bool welcomed;
    };
    const QList<IdCase> cases = {
        { "the SDK's form", QStringLiteral("0123456789abcdef0123456789abcdef"), true },
        { "upper-case digits", QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), true },
        { "31 digits", QStringLiteral("0123456789abcdef0123456789abcde"), false },
        { "33 digits", QStringLiteral("0123456789abcdef0123456789abcdef0"), false },
        { "a letter past f", QStringLiteral("0123456789abcdef0123456789abcdeg"), false },
        { "spaces", QStringLiteral("0123456789abcdef 123456789abcdef"), false },
        { "non-ASCII digits", QStringLiteral("0123456789abcdef0123456789abcde٣"), false },
        { "349,000 characters", QString(349'000, QChar('a')), false },
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(Line::Stream);
        const QList<emulator::Exchange> before = rig.server->model().state().exchanges;
        rig.send(helloOf(1, c.id, QStringLiteral("TERM0001"), false));
        const QList<sdk::Frame> got = rig.answers();
        ASSERT_EQ(got.size(), 1);
        if (c.welcomed) {
            EXPECT_EQ(got[0].kind, Kind::Welcome);
            EXPECT_EQ(rig.session->state(), State::Serving);
            EXPECT_EQ(rig.server->model().state().exchanges.size(), before.size() + 1);
            continue;
        }
        EXPECT_EQ(got[0].kind, Kind::Error);
        EXPECT_EQ(sdk::decodeFault(got[0].payload)->code, kErrProtocol);
        EXPECT_EQ(rig.session->state(), State::AwaitingHello);
        EXPECT_EQ(rig.server->model().state().exchanges, before);
        // Refused, it holds no printer and runs nothing.
        rig.send(vatQuery(2));
        const QList<sdk::Frame> after = rig.answers();
        ASSERT_EQ(after.size(), 1);
        EXPECT_EQ(sdk::decodeFault(after[0].payload)->code, kErrHandshake);
    }
}

// A session belongs to the terminal that began it. Another terminal presenting its id (resume
// flag or not) gets a fresh session of its own: it never gets the owner's kept reply, never takes
// the owner's link away, and the owner still resumes its own session with its own reply.
TEST(EmulatorSession, OnlyTheOwningTerminalResumesASession)
{
    const QString id = QStringLiteral("00112233445566778899aabbccddeeff");
    const QString owner = QStringLiteral("TERM0001"), other = QStringLiteral("TERM0002");
    for (const bool otherResumes : { true, false }) {
        SCOPED_TRACE(otherResumes ? "the other terminal asks to resume" : "a fresh Hello");
        Rig rig(Line::Stream);
        rig.send(helloOf(1, id, owner, false));
        rig.send(request(2, sdk::Command::PrintDocumentHeader));
        const QList<sdk::Frame> first = rig.answers();
        ASSERT_EQ(first.size(), 2);
        const sdk::Frame ownersReply = first[1];
        ASSERT_EQ(sdk::decodeReply(ownersReply.payload)->text, "0|0|1");

        // While the owner's link holds the printer, the other terminal is told it is busy and
        // the owner's link stays.
        {
            OtherLink intruder(rig);
            intruder.session.feed(helloOf(1, id, other, otherResumes));
            const QList<sdk::Frame> got = intruder.answers();
            ASSERT_EQ(got.size(), 1);
            EXPECT_EQ(got[0].kind, Kind::Error);
            EXPECT_EQ(sdk::decodeFault(got[0].payload)->code, kErrBusy);
            EXPECT_EQ(rig.session->state(), State::Serving);
            EXPECT_EQ(rig.closes, 0);
        }

        // The owner's link goes; the other terminal comes with the same id and the same request
        // under the same sequence number: a session of its own, and the request runs (refused,
        // since the owner's document is open) instead of being answered with the owner's reply.
        rig.session.reset();
        const int executed = rig.server->executedRequests();
        OtherLink intruder(rig);
        intruder.session.feed(helloOf(1, id, other, otherResumes));
        intruder.session.feed(request(2, sdk::Command::PrintDocumentHeader));
        QList<sdk::Frame> got = intruder.answers();
        ASSERT_EQ(got.size(), 2);
        EXPECT_EQ(resumedBy(got[0]), std::optional<bool>(false));
        EXPECT_NE(got[1], ownersReply);
        EXPECT_EQ(sdk::decodeReply(got[1].payload)->text.left(4), "1|1|");
        EXPECT_EQ(rig.server->executedRequests(), executed + 1);
        intruder.session.reset();

        // The owner resumes: its own session, its own reply, nothing runs.
        OtherLink back(rig);
        back.session.feed(helloOf(3, id, owner, true));
        back.session.feed(request(2, sdk::Command::PrintDocumentHeader));
        got = back.answers();
        ASSERT_EQ(got.size(), 2);
        EXPECT_EQ(resumedBy(got[0]), std::optional<bool>(true));
        EXPECT_EQ(got[1], ownersReply);
        EXPECT_EQ(rig.server->executedRequests(), executed + 1);
        EXPECT_EQ(rig.server->model().state().lastDocument, 1);
    }
}
