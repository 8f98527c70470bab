// nivra-fp300d: the print service.
#include "config.h"
#include "server.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends stay -1 until main makes the pair, and the handler is installed only after that, so it
// does not write to an unset descriptor.
int signalPipe[2] = { -1, -1 };

// Runs in signal context, where Qt calls and memory allocation are not allowed, so it only writes
// one byte; the notifier in main wakes on it inside the event loop.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QString program = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();

    service::Config config;
    QString error;
    bool help = false;
    QStringList args = app.arguments();
    args.removeFirst();
    // Refused settings end with exit code 2 and a failed start with 1, so the caller can tell them
    // apart.
    if (!service::loadConfig(args, &config, &error, &help)) {
        err << program << ": " << error << '\n';
        return 2;
    }
    if (help) {
        out << service::helpText(program);
        return 0;
    }
    // A machine whose only address is loopback can still reach a printer: the address only
    // identifies the terminal.
    TYNOKCBase::setLocalAddressProvider([] {
        QStringList list = TYNOKCBase::systemLocalAddresses();
        if (list.isEmpty())
            list.append(QStringLiteral("127.0.0.1"));
        return list;
    });

    service::Service svc(config);
    if (!svc.start(&error)) {
        err << program << ": " << error << '\n';
        return 1;
    }
    QString host = config.address.toString();
    if (config.address.protocol() == QAbstractSocket::IPv6Protocol)
        host = u'[' + host + u']';
    out << program << ": listening on " << (svc.https() ? "https://" : "http://") << host << ':'
        << svc.port() << '\n';
    if (!svc.https() && service::needsToken(config.address))
        out << program
            << ": UYARI: düz HTTP, loopback dışında (ALLOWPLAINHTTP=1): belirteç ağda açık "
               "gider; CERT ve KEY ile HTTPS verin\n";
    for (const auto& p : config.printers)
        out << program << ": printer " << p.id << " at " << p.link() << '\n';
    // exec() blocks until shutdown, so without this flush the start-up lines could sit in the
    // stream's buffer all that time.
    out.flush();

    // The pair and its notifier come before the std::signal calls, so a signal arriving right
    // after them already has a reader.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] { app.quit(); });
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    const int code = app.exec();
    // Reached once the event loop has ended; app is declared before svc and so outlives it,
    // destructors included.
    svc.stop();
    out << program << ": stopped\n";
    return code;
}
