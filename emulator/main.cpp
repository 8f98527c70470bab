// virtual-printer: a fiscal printer on TCP and a pseudo-terminal, for development without one.
#include "model.h"
#include "server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Index 1 is written by onSignal() and index 0 is read by the notifier in main(). Both stay -1
// until socketpair() fills them.
int g_signalPipe[2] = { -1, -1 };

// Runs in signal context, where only async-signal-safe calls are allowed. It therefore writes a
// single byte and leaves the quitting to the event loop; no Qt call or allocation may be added
// here.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// Flushes after every line, because stdout into a pipe or file is block-buffered and a script
// waiting for the "listening on" line would not see it in time.
void say(const QString& line)
{
    const QByteArray bytes = (line + QChar('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Exits with status 2 through std::exit(), which does not unwind main(): its local objects, the
// server included, are not destroyed.
[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "virtual-printer: %s\n", why.toLocal8Bit().constData());
    std::exit(2);
}

// An option's number, at least `min`: a zero or negative idle timeout would end every session at
// once or never, a negative time or rate means nothing.
int intOption(const QCommandLineParser& p, const QString& name, int fallback, int min)
{
    // The fallback is returned without being checked against `min`, so callers must pass a valid
    // one.
    if (!p.isSet(name))
        return fallback;
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    // toInt() clears `ok` for empty, non-numeric and overflowing text, so all of these end here
    // along with values that are too small.
    if (!ok || v < min)
        fail(QStringLiteral("--%1 needs a number of at least %2, not \"%3\"")
                 .arg(name)
                 .arg(min)
                 .arg(p.value(name)));
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("virtual-printer"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "A virtual Hugin FP300 fiscal printer on TCP and a pseudo-terminal serial link."));
    p.addHelpOption();
    // An entry with a third string takes a value; one without it is a flag, read with isSet()
    // only.
    const QList<QCommandLineOption> options {
        { "listen", "TCP address and port (default 127.0.0.1:4444; port 0: any free port).",
            "addr:port" },
        { "no-tcp", "Do not listen on TCP (serial link only)." },
        { "pty", "Open a pseudo-terminal serial link and print its path." },
        { "pty-link", "Make a symlink to the pseudo-terminal at this path.", "path" },
        { "baud", "Pace the serial link at this baud rate (10 bits a byte).", "n" },
        { "serial",
            QStringLiteral("Serial number; the terminal number it accepts (default %1).")
                .arg(emulator::kDefaultSerial),
            "serialno" },
        { "state", "State file (default: state kept in memory only).", "file" },
        { "journal", "Electronic journal file (default: none).", "file" },
        { "accept-journal-loss",
            "Start even when the journal is shorter than the state file acknowledges (or "
            "missing); the loss is recorded in the journal." },
        { "fault-file", "Fault settings, re-read before every request.", "file" },
        { "refuse-vat", "Refuse these VAT indices (comma-separated).", "list" },
        { "refuse-logo", "Refuse these logo lines.", "list" },
        { "refuse-department", "Refuse these departments.", "list" },
        { "fail", "Refuse a command with an error: Command:code[:reason]. Repeatable.", "spec" },
        { "delay-ms", "Delay every reply this long, silently.", "ms" },
        { "line-delay-ms", "Printing time per printed line (keep-alives meanwhile).", "ms" },
        { "drop-replies", "Drop the next N replies (-1: all).", "n" },
        { "corrupt-replies", "Corrupt the next N replies (-1: all).", "n" },
        { "garbage-replies", "Send garbage before the next N replies (-1: all).", "n" },
        { "close-link", "Close the link halfway through the next N replies.", "n" },
        { "idle-timeout-ms", "End a silent terminal's session after this long (default 60000).",
            "ms" },
        { "quiet", "Do not print documents on standard output." },
    };
    p.addOptions(options);
    // Ends the process itself on --help or an unknown option, so the code below sees only options
    // declared above.
    p.process(app);

    emulator::ServerOptions o;
    o.port = 4444;
    if (p.isSet("listen")) {
        const QString v = p.value("listen");
        // The last colon splits host from port, so an IPv6 address can hold colons of its own:
        // "[::1]:4444" splits at index 5 into host "[::1]" and port 4444, and the brackets are
        // then stripped to leave "::1". With no colon, or nothing before it, `ok` stays false and
        // the value is refused.
        const qsizetype colon = v.lastIndexOf(QChar(':'));
        bool ok = false;
        o.port = colon > 0 ? v.mid(colon + 1).toInt(&ok) : 0;
        if (!ok || o.port < 0 || o.port > 65535)
            fail(QStringLiteral("--listen needs address:port, not \"%1\"").arg(v));
        o.listenHost = v.left(colon);
        if (o.listenHost.startsWith(QChar('[')) && o.listenHost.endsWith(QChar(']')))
            o.listenHost = o.listenHost.mid(1, o.listenHost.size() - 2);
    }
    // Placed after --listen so that it wins when both are given. The value -1 also makes the
    // `o.port >= 0` tests below skip the TCP lines.
    if (p.isSet("no-tcp"))
        o.port = -1;
    o.pty = p.isSet("pty") || p.isSet("pty-link");
    o.ptyLink = p.value("pty-link");
    o.baud = intOption(p, "baud", 0, 0);
    if (p.isSet("serial"))
        o.serial = p.value("serial");
    o.statePath = p.value("state");
    o.journalPath = p.value("journal");
    o.faultFile = p.value("fault-file");
    o.acceptJournalLoss = p.isSet("accept-journal-loss");
    o.lineDelayMs = intOption(p, "line-delay-ms", 0, 0);
    o.idleTimeoutMs = intOption(p, "idle-timeout-ms", 60000, 1);
    o.echo = !p.isSet("quiet");
    // Each name serves both as the option and as the key handed to applyFault(), so the two must
    // stay spelled alike.
    const char* faultKeys[] = { "refuse-vat", "refuse-logo", "refuse-department", "delay-ms",
        "drop-replies", "corrupt-replies", "garbage-replies", "close-link" };
    for (const char* key : faultKeys) {
        QString error;
        if (p.isSet(key) && !emulator::applyFault(o.faults, key, p.value(key), &error))
            fail(error);
    }
    for (const QString& spec : p.values("fail")) {
        QString error;
        QStringList parts = spec.split(QChar(':'));
        // Folds extra colons back into the reason: "CloseReceipt:12:a:b" splits into four parts,
        // and the third becomes "a:b" before the parts are joined with spaces.
        while (parts.size() > 3)
            parts[2] += QChar(':') + parts.takeAt(3);
        if (!emulator::applyFault(o.faults, "error", parts.join(QChar(' ')), &error))
            fail(error);
    }

    // Must exist before the handlers are installed, or an early signal would write to descriptor
    // -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        fail(QStringLiteral("socketpair failed"));
    // Carries the signal into the event loop. A byte written before app.exec() waits in the socket
    // and is delivered once the loop runs.
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char c;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa { };
    // SIGINT and SIGTERM share this handler and so the same orderly stop. SIGPIPE is ignored, so a
    // write to a closed connection returns an error instead of killing the process.
    sa.sa_handler = onSignal;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    emulator::Server server(o);
    QString error;
    if (!server.start(&error))
        fail(error);
    // The lock files tell where this printer is, so scripts/run can find and reuse it.
    QStringList where { QStringLiteral("serial ") + o.serial };
    // o.port only tells whether TCP is on; the number shown comes from server.port(), since port 0
    // lets the system choose one.
    if (o.port >= 0)
        where << QStringLiteral("listen %1:%2").arg(o.listenHost).arg(server.port());
    if (o.pty)
        where << QStringLiteral("pty ") + server.ptyPath();
    server.model().stateLock().describe(where);
    if (o.port >= 0)
        say(QStringLiteral("virtual-printer %1: listening on %2:%3")
                .arg(o.serial, o.listenHost)
                .arg(server.port()));
    if (o.pty)
        say(QStringLiteral("virtual-printer %1: serial link on %2")
                .arg(o.serial, server.ptyPath()));
    const int rc = app.exec();
    // Reached once quit() has ended the loop; the "stopped" line is printed only after stop() has
    // returned.
    server.stop();
    say(QStringLiteral("virtual-printer %1: stopped").arg(o.serial));
    return rc;
}
