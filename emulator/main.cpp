// virtual-printer: a fiscal printer on TCP and a pseudo-terminal, for development without one.
#include "model.h"
#include "server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QSocketNotifier>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Index 1 is written by the signal handler and index 0 is read by the event loop. It is global
// because a handler receives nothing but the signal number.
int g_signalPipe[2] = { -1, -1 };

// Runs between any two instructions of the program, so it may call only async-signal-safe
// functions. write is one; quitting through Qt is not, and is left to the notifier in main.
void onSignal(int)
{
    // The value is not looked at: the arrival of a byte is the whole message.
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// Flushes after each line, because stdout is fully buffered when it goes to a pipe or file and a
// reader there would otherwise see the line late.
void say(const QString& line)
{
    const QByteArray bytes = (line + QChar('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// QCommandLineParser's own words (usage line, headings, the help options, parse errors) in
// Turkish, as every other program of ours speaks; Qt ships no Turkish catalogue for them.
class ParserWords : public QTranslator {
public:
    using QTranslator::QTranslator;
    // A QTranslator without a loaded catalogue counts as empty; this one takes its words from
    // translate() instead.
    bool isEmpty() const override { return false; }
    // A null QString means "no translation here": Qt then asks other translators and at last shows
    // the source text. Both a foreign context and an unlisted sentence end that way, so a new
    // sentence in Qt appears in English rather than blank.
    QString translate(
        const char* context, const char* sourceText, const char* = nullptr, int = -1) const override
    {
        if (qstrcmp(context, "QCommandLineParser") != 0)
            return QString();
        // Keys must match Qt's source texts to the letter. The %1 marks stay in the translations
        // because the parser fills them in afterwards.
        static const QHash<QByteArray, QString> words {
            { "Usage: %1", QStringLiteral("Kullanım: %1") },
            { "[options]", QStringLiteral("[seçenekler]") },
            { "Options:", QStringLiteral("Seçenekler:") },
            { "Arguments:", QStringLiteral("Argümanlar:") },
            { "Displays help on commandline options.", QStringLiteral("Bu yardımı gösterir.") },
            { "Displays help including Qt specific options.",
                QStringLiteral("Qt'nin kendi seçenekleriyle birlikte yardımı gösterir.") },
            { "Displays version information.", QStringLiteral("Sürüm bilgisini gösterir.") },
            { "Unknown option '%1'.", QStringLiteral("Bilinmeyen seçenek: '%1'.") },
            { "Unknown options: %1.", QStringLiteral("Bilinmeyen seçenekler: %1.") },
            { "Missing value after '%1'.", QStringLiteral("'%1' bir değer ister.") },
            { "Unexpected value after '%1'.", QStringLiteral("'%1' değer almaz.") },
        };
        return words.value(QByteArray(sourceText));
    }
};

// Ends the process with status 2. std::exit does not unwind the stack, so main's locals, the
// server among them, are not destroyed on this path.
[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "virtual-printer: %s\n", why.toLocal8Bit().constData());
    std::exit(2);
}

// An option's number, at least `min`: a zero or negative idle timeout would end every session at
// once or never, a negative time or rate means nothing.
int intOption(const QCommandLineParser& p, const QString& name, int fallback, int min)
{
    if (!p.isSet(name))
        return fallback;
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    // toInt clears ok for text, an empty value or a number too large for int. With min 1 a value
    // of 0 is refused, while with min 0 it passes.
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
    ParserWords parserWords;
    // Must come before process(), which prints the help or a parse error and exits by itself. The
    // translator is a local of main, so it lives as long as the event loop runs.
    QCoreApplication::installTranslator(&parserWords);

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "TCP ve sözde uçbirim (seri bağlantı) üzerinde sanal bir Hugin FP300 yazarkasa."));
    p.addHelpOption();
    // The defaults named in these texts are words only. The values come from the code below or
    // from ServerOptions, so a changed default has to be changed in both places.
    const QList<QCommandLineOption> options {
        { "listen",
            QStringLiteral("TCP adresi ve portu (varsayılan 127.0.0.1:4444; port 0: boş "
                           "herhangi bir port)."),
            QStringLiteral("adres:port") },
        { "no-tcp", QStringLiteral("TCP'de dinleme (yalnız seri bağlantı).") },
        { "pty", QStringLiteral("Bir sözde uçbirim seri bağlantısı aç ve yolunu yaz.") },
        { "pty-link", QStringLiteral("Bu yolda sözde uçbirime bir sembolik bağ oluştur."),
            QStringLiteral("yol") },
        { "baud", QStringLiteral("Seri bağlantıyı bu hızda yürüt (bayt başına 10 bit)."),
            QStringLiteral("n") },
        { "serial",
            QStringLiteral("Seri numarası; kabul ettiği terminal numarası (varsayılan %1).")
                .arg(emulator::kDefaultSerial),
            QStringLiteral("serino") },
        { "state", QStringLiteral("Durum dosyası (varsayılan: durum yalnız bellekte tutulur)."),
            QStringLiteral("dosya") },
        { "journal", QStringLiteral("Elektronik günlük dosyası (varsayılan: yok)."),
            QStringLiteral("dosya") },
        { "accept-journal-loss",
            QStringLiteral("Günlük, durum dosyasının onayladığından kısa olsa da (ya da hiç "
                           "olmasa da) başla; kayıp günlüğe yazılır.") },
        { "fault-file", QStringLiteral("Arıza ayarları; her istekten önce yeniden okunur."),
            QStringLiteral("dosya") },
        { "refuse-vat", QStringLiteral("Bu KDV sıralarını reddet (virgülle ayrılmış)."),
            QStringLiteral("liste") },
        { "refuse-logo", QStringLiteral("Bu başlık (logo) satırlarını reddet."),
            QStringLiteral("liste") },
        { "refuse-department", QStringLiteral("Bu departmanları reddet."),
            QStringLiteral("liste") },
        { "fail", QStringLiteral("Bir komutu hatayla reddet: Komut:kod[:neden]. Tekrarlanabilir."),
            QStringLiteral("tanım") },
        { "delay-ms", QStringLiteral("Her yanıtı bu kadar, sessizce geciktir."),
            QStringLiteral("ms") },
        { "line-delay-ms",
            QStringLiteral("Basılan satır başına yazdırma süresi (bu arada canlı tutma "
                           "iletileri)."),
            QStringLiteral("ms") },
        { "drop-replies", QStringLiteral("Sonraki N yanıtı gönderme (-1: hepsi)."),
            QStringLiteral("n") },
        { "corrupt-replies", QStringLiteral("Sonraki N yanıtı boz (-1: hepsi)."),
            QStringLiteral("n") },
        { "garbage-replies",
            QStringLiteral("Sonraki N yanıttan önce anlamsız baytlar gönder (-1: hepsi)."),
            QStringLiteral("n") },
        { "close-link", QStringLiteral("Sonraki N yanıtın ortasında bağlantıyı kapat."),
            QStringLiteral("n") },
        { "idle-timeout-ms",
            QStringLiteral("Sessiz kalan terminalin oturumunu bu süreden sonra bitir "
                           "(varsayılan 60000)."),
            QStringLiteral("ms") },
        { "quiet", QStringLiteral("Belgeleri standart çıktıya yazma.") },
    };
    p.addOptions(options);
    p.process(app);

    emulator::ServerOptions o;
    o.port = 4444;
    if (p.isSet("listen")) {
        const QString v = p.value("listen");
        // The last colon splits address from port, so an IPv6 address may hold colons of its own:
        // "[::1]:4444" gives port 4444 and host "[::1]", which loses its brackets below.
        const qsizetype colon = v.lastIndexOf(QChar(':'));
        bool ok = false;
        // Without a colon, or with nothing before it, ok stays false and the value is refused.
        // Port 0 is valid and asks for any free port.
        o.port = colon > 0 ? v.mid(colon + 1).toInt(&ok) : 0;
        if (!ok || o.port < 0 || o.port > 65535)
            fail(QStringLiteral("--listen needs address:port, not \"%1\"").arg(v));
        o.listenHost = v.left(colon);
        if (o.listenHost.startsWith(QChar('[')) && o.listenHost.endsWith(QChar(']')))
            o.listenHost = o.listenHost.mid(1, o.listenHost.size() - 2);
    }
    // A port of -1 stands for no TCP at all and wins over --listen; the port >= 0 tests further
    // down rely on it.
    if (p.isSet("no-tcp"))
        o.port = -1;
    // Naming a link implies the pseudo-terminal it points to.
    o.pty = p.isSet("pty") || p.isSet("pty-link");
    o.ptyLink = p.value("pty-link");
    o.baud = intOption(p, "baud", 0, 0);
    // Set only when given, so that the serial already in ServerOptions stays the default.
    if (p.isSet("serial"))
        o.serial = p.value("serial");
    o.statePath = p.value("state");
    o.journalPath = p.value("journal");
    o.faultFile = p.value("fault-file");
    o.acceptJournalLoss = p.isSet("accept-journal-loss");
    o.lineDelayMs = intOption(p, "line-delay-ms", 0, 0);
    o.idleTimeoutMs = intOption(p, "idle-timeout-ms", 60000, 1);
    o.echo = !p.isSet("quiet");
    const char* faultKeys[] = { "refuse-vat", "refuse-logo", "refuse-department", "delay-ms",
        "drop-replies", "corrupt-replies", "garbage-replies", "close-link" };
    // The option names double as applyFault's keys, so the two must stay the same. A value it
    // rejects ends the program before anything is opened.
    for (const char* key : faultKeys) {
        QString error;
        if (p.isSet(key) && !emulator::applyFault(o.faults, key, p.value(key), &error))
            fail(error);
    }
    for (const QString& spec : p.values("fail")) {
        QString error;
        QStringList parts = spec.split(QChar(':'));
        // Only the first two colons separate; later ones belong to the reason. "SetLogo:5:a:b"
        // splits into four parts, is put back to "SetLogo", "5", "a:b", and reaches applyFault as
        // "SetLogo 5 a:b".
        while (parts.size() > 3)
            parts[2] += QChar(':') + parts.takeAt(3);
        if (!emulator::applyFault(o.faults, "error", parts.join(QChar(' ')), &error))
            fail(error);
    }

    // Has to exist before the notifier watches it and before the handlers that write to it are
    // installed.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        fail(QStringLiteral("socketpair failed"));
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char c;
        // Takes the byte out, or the notifier would fire again for the same signal.
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    // SA_RESTART is not set, so a signal can interrupt a blocking call with EINTR, which the
    // journal's write loop handles. SIGPIPE is ignored so that writing to a closed connection
    // returns an error instead of ending the process.
    struct sigaction sa { };
    sa.sa_handler = onSignal;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // Built after the handlers are in place: a SIGINT or SIGTERM during start leaves its byte in
    // the socket, and the event loop quits on it once it runs.
    emulator::Server server(o);
    QString error;
    if (!server.start(&error))
        fail(error);
    // The lock files tell where this printer is, so scripts/run can find and reuse it.
    QStringList where { QStringLiteral("serial ") + o.serial };
    // Asks the server for the port rather than using o.port, which is still 0 when any free port
    // was requested. That is also why this comes after start.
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
    // Returns once the notifier calls quit. The server is stopped before the last line is printed,
    // so "stopped" is not said too early.
    const int rc = app.exec();
    server.stop();
    say(QStringLiteral("virtual-printer %1: stopped").arg(o.serial));
    return rc;
}
