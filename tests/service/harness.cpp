/*
 * Starts a printer and a service as child processes, talks HTTP to the service over blocking
 * sockets and judges the outcome from the text of the printer's journal. A printer is started
 * first, because its port or pseudo-terminal path goes into the settings that configure() writes
 * and start() hands to the service. The service picks its own port, which is read back from its
 * output and then passed to http() or sendAndHangUp(). State and journal files are named by
 * directory and printer name, so a restarted child finds what the killed one left.
 */
#include "harness.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

#include <csignal>

namespace svctest {

namespace {

    // Bounds, not measurements: a child that has not said where it listens by then is broken.
    constexpr int kStartMs = 30000;
    // Limits a whole answer in http() and the polling in waitForFileText(); connecting and
    // starting use the shorter bound.
    constexpr int kAnswerMs = 180000;

    // SIGKILL cannot be caught, so the child gets no chance to tidy up, as in a crash. Waiting
    // afterwards reaps it and brings the QProcess back to NotRunning, ready for another start.
    void killAndReap(QProcess& p)
    {
        // Without a child processId() is 0, and kill(0, ...) would signal the test's own process
        // group.
        if (p.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(20000);
    }

    // Reads the child's output until `pattern` matches; the match, or nothing.
    QRegularExpressionMatch waitForLine(
        QProcess& p, const QRegularExpression& pattern, QByteArray* seen)
    {
        // One deadline spans all reads, so a child that keeps printing other lines cannot stretch
        // the wait.
        QDeadlineTimer deadline(kStartMs);
        while (!deadline.hasExpired()) {
            // The whole buffer is decoded and matched again each round, since a line or a
            // multi-byte character may be split between two reads.
            const auto m = pattern.match(QString::fromUtf8(*seen));
            if (m.hasMatch())
                return m;
            if (!p.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                break;
            *seen += p.readAllStandardOutput();
        }
        // The deadline can run out just after a read that has not been matched yet.
        return pattern.match(QString::fromUtf8(*seen));
    }

    // Cuts the journal at each start marker, which is itself dropped. Text before the first marker
    // becomes a piece too, so callers check each piece for an end marker.
    QStringList documents(const QString& journal)
    {
        return journal.split(QStringLiteral(">>> BELGE BAŞLADI"), Qt::SkipEmptyParts);
    }

} // namespace

Printer::Printer(QString dir, QString name, QStringList extra)
    : m_dir(std::move(dir))
    , m_name(std::move(name))
    , m_extra(std::move(extra))
{
}

Printer::~Printer()
{
    killHard();
}

bool Printer::start(QString* error, int port)
{
    // The shared printer process (tests/support), on this printer's own state and journal.
    QStringList args { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
        QStringLiteral("--quiet"), QStringLiteral("--state"),
        m_dir + u'/' + m_name + QStringLiteral(".state"), QStringLiteral("--journal"),
        journalPath() };
    args += m_extra;
    // The previous process must be gone before the new one opens the same state and journal files.
    killHard();
    m_process = std::make_unique<testsupport::PrinterProcess>(args);
    if (!m_process->start(error))
        return false;
    // Asked of the process rather than taken from the argument, because port 0 leaves the choice
    // to the printer.
    m_port = m_process->port();
    m_pty = m_process->ptyPath();
    // A printer asked for a pseudo-terminal is no use without its path. The process stays up after
    // this failure until killHard() or the destructor ends it.
    if (m_extra.contains(QStringLiteral("--pty")) && m_pty.isEmpty()) {
        *error = QStringLiteral("no serial link");
        return false;
    }
    return true;
}

void Printer::killHard()
{
    // Null until the first start(). The object is kept after the kill.
    if (m_process)
        m_process->killHard();
}

qint64 Printer::pid() const
{
    return m_process ? m_process->pid() : 0;
}

QString Printer::journal() const
{
    // A journal that cannot be opened reads as empty, so the counting functions then give 0.
    QFile f(journalPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

Service::Service(QString dir)
    : m_dir(std::move(dir))
{
}

Service::~Service()
{
    killHard();
}

void Service::configure(const QList<PrinterEntry>& printers, const QStringList& serviceLines)
{
    QStringList ids;
    for (const PrinterEntry& p : printers)
        ids.append(p.id);
    // Port 0 lets the system choose a free port, so services can run side by side; start() learns
    // the number from the output.
    QString text = QStringLiteral("[SERVICE]\nLISTEN=127.0.0.1:0\nDATABASE=%1\nPRINTERS=%2\n")
                       .arg(databasePath(), ids.join(u','));
    // These lines have to come before the first [PRINTER] heading, or they would belong to that
    // printer's section.
    for (const QString& l : serviceLines)
        text += l + u'\n';
    for (const PrinterEntry& p : printers) {
        text += QStringLiteral("\n[PRINTER %1]\nSERINO=%2\n").arg(p.id, p.serialNo);
        // The serial path decides the link: if it is set, the entry's TCP port is ignored. An
        // entry "A" with port 9100 and no path gives LINK=tcp and PORT=9100.
        if (p.serialPort.isEmpty())
            text += QStringLiteral("LINK=tcp\nHOST=127.0.0.1\nPORT=%1\n").arg(p.port);
        else
            text += QStringLiteral("LINK=serial\nSERIALPORT=%1\nBAUDRATE=9600\n").arg(p.serialPort);
    }
    QFile f(settingsPath());
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text.toUtf8());
}

bool Service::start(QString* error, const QStringList& extraArgs)
{
    m_process.setProgram(QStringLiteral(NIVRA_SERVICE));
    m_process.setArguments(
        QStringList { QStringLiteral("--settings"), settingsPath() } + extraArgs);
    m_process.start();
    // This shows only that the program was launched; it is ready for requests once the listening
    // line appears.
    if (!m_process.waitForStarted(kStartMs)) {
        *error = m_process.errorString();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening on https?://[^ ]+:(\\d+)"));
    QByteArray seen;
    const auto m = waitForLine(m_process, listening, &seen);
    if (!m.hasMatch()) {
        // Gives a service that is shutting down time to finish, so that its error output is in the
        // message.
        m_process.waitForFinished(5000);
        *error = QStringLiteral("the service did not start: %1 %2")
                     .arg(QString::fromUtf8(seen),
                         QString::fromUtf8(m_process.readAllStandardError()));
        return false;
    }
    m_port = quint16(m.captured(1).toInt());
    return true;
}

void Service::killHard()
{
    killAndReap(m_process);
}

// Uses a process of its own, so m_process and m_port are untouched. A timeout and a crash both
// return -1; output holds standard output first, then standard error.
int Service::runToEnd(QString* output, const QStringList& extraArgs)
{
    QProcess p;
    p.setProgram(QStringLiteral(NIVRA_SERVICE));
    p.setArguments(QStringList { QStringLiteral("--settings"), settingsPath() } + extraArgs);
    p.start();
    if (!p.waitForFinished(kStartMs)) {
        killAndReap(p);
        *output = QStringLiteral("it kept running");
        return -1;
    }
    *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QJsonObject Reply::json() const
{
    // A body that is not a JSON object gives an empty object rather than an error.
    return QJsonDocument::fromJson(body).object();
}

QByteArray Reply::header(const QByteArray& name) const
{
    // Names compare without regard to case, and the first of several equal headers wins.
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

static QByteArray requestBytes(const QByteArray& method, const QByteArray& path,
    const QByteArray& body, const Headers& headers)
{
    // A Host or Content-Type the test gives replaces the default one (a browser's, a form's).
    const auto given = [&](const char* name) {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    QByteArray r = method + ' ' + path + " HTTP/1.1\r\n";
    if (!given("Host"))
        r += "Host: 127.0.0.1\r\n";
    // Each request has its own connection, so the server is told not to keep it open.
    r += "Connection: close\r\n";
    for (const auto& h : headers)
        r += h.first + ": " + h.second + "\r\n";
    // Anything but a GET states its length even when the body is empty, as Content-Length: 0.
    if (!body.isEmpty() || method != "GET") {
        if (!given("Content-Type"))
            r += "Content-Type: application/json\r\n";
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return r + "\r\n" + body;
}

Reply http(quint16 port, const QByteArray& method, const QByteArray& path, const QByteArray& body,
    const Headers& headers)
{
    Reply reply;
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(kStartMs)) {
        reply.failure = s.errorString();
        return reply;
    }
    s.write(requestBytes(method, path, body, headers));
    QByteArray in;
    QDeadlineTimer deadline(kAnswerMs);
    qsizetype headerEnd = -1;
    qint64 length = -1;
    while (!deadline.hasExpired()) {
        if (headerEnd < 0) {
            // Runs until the blank line is found, then never again, so the headers are parsed
            // once. "HTTP/1.1 200 OK" split at spaces gives 200 as its second part.
            headerEnd = in.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                const QList<QByteArray> lines = in.left(headerEnd).split('\n');
                const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
                reply.status = status.value(1).toInt();
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon > 0)
                        reply.headers.append(
                            { lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed() });
                }
                // A missing header converts to 0, and the answer then counts as whole at the blank
                // line.
                length = reply.header("Content-Length").toLongLong();
            }
        }
        // The 4 is the blank line's own bytes. With headerEnd 60 and length 20, the body starts at
        // 64 and 84 bytes are needed.
        if (headerEnd >= 0 && in.size() - headerEnd - 4 >= length) {
            reply.body = in.mid(headerEnd + 4, length);
            return reply;
        }
        // False on a timeout and also when the peer closes, so what is still buffered is read
        // before deciding.
        if (!s.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
            in += s.readAll();
            // A closed connection without a header end can never become an answer. If the header
            // end came with the last read, the loop goes round once more to parse it.
            if (s.state() != QAbstractSocket::ConnectedState && headerEnd < 0
                && in.indexOf("\r\n\r\n") < 0)
                break;
            if (s.state() != QAbstractSocket::ConnectedState && headerEnd >= 0)
                break;
            continue;
        }
        in += s.readAll();
    }
    reply.failure
        = QStringLiteral("no whole answer (%1 bytes): %2").arg(in.size()).arg(s.errorString());
    // The headers may have set a status already; it is cleared so that a cut-off answer is not
    // taken for a real one.
    reply.status = 0;
    return reply;
}

bool sendAndHangUp(quint16 port, const QByteArray& method, const QByteArray& path,
    const QByteArray& body, const Headers& headers)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(kStartMs))
        return false;
    s.write(requestBytes(method, path, body, headers));
    // waitForBytesWritten() also returns false when nothing is left to write, so an empty buffer
    // counts as written.
    const bool written = s.waitForBytesWritten(kStartMs) || s.bytesToWrite() == 0;
    // Closes at once, without the orderly wait of disconnectFromHost().
    s.abort();
    return written;
}

QByteArray receiptBody(const QString& name, int extraLines)
{
    // Prices come both as a number here and as a string in the extra lines. With extraLines 2 the
    // lines come to 2 x 7.5 + 2 x 1.25 = 17.50.
    QJsonArray lines { QJsonObject { { QStringLiteral("name"), name },
        { QStringLiteral("quantity"), 2 }, { QStringLiteral("price"), 7.5 },
        { QStringLiteral("vat"), 8 } } };
    for (int i = 0; i < extraLines; ++i)
        lines.append(QJsonObject { { QStringLiteral("name"), QStringLiteral("EK %1").arg(i) },
            { QStringLiteral("quantity"), 1 }, { QStringLiteral("price"), QStringLiteral("1.25") },
            { QStringLiteral("vat"), 18 } });
    return QJsonDocument(QJsonObject { { QStringLiteral("lines"), lines } })
        .toJson(QJsonDocument::Compact);
}

// The end marker and the text must be in the same document, which counts once however often the
// text occurs in it.
int completedWith(const QString& journal, const QString& text)
{
    int n = 0;
    for (const QString& d : documents(journal))
        if (d.contains(QStringLiteral(">>> BELGE TAMAMLANDI")) && d.contains(text))
            ++n;
    return n;
}

qint64 completedTotal(const QString& journal, int* receipts)
{
    // Multiline mode lets ^ and $ match at each line of a document, not just at its two ends.
    static const QRegularExpression total(QStringLiteral("^TOPLAM +\\*(-?\\d+)\\.(\\d\\d)$"),
        QRegularExpression::MultilineOption);
    qint64 sum = 0;
    *receipts = 0;
    for (const QString& d : documents(journal)) {
        if (!d.contains(QStringLiteral(">>> BELGE TAMAMLANDI")))
            continue;
        const auto m = total.match(d);
        // A completed document without a total line is left out of the receipt count as well, so
        // that count can be below completedDocuments().
        if (!m.hasMatch())
            continue;
        ++*receipts;
        // Summed in whole hundredths to avoid rounding: "*17.50" adds 17 * 100 + 50 = 1750.
        sum += m.captured(1).toLongLong() * 100 + m.captured(2).toLongLong();
    }
    return sum;
}

// Works as completedWith() does, on the void marker; a document with neither marker is in neither
// count.
int voidedWith(const QString& journal, const QString& text)
{
    int n = 0;
    for (const QString& d : documents(journal))
        if (d.contains(QStringLiteral(">>> BELGE İPTAL")) && d.contains(text))
            ++n;
    return n;
}

int completedDocuments(const QString& journal)
{
    return int(journal.count(QStringLiteral(">>> BELGE TAMAMLANDI")));
}

bool waitForFileText(const QString& path, const QString& text, int count)
{
    QDeadlineTimer deadline(kAnswerMs);
    while (!deadline.hasExpired()) {
        // Opened afresh each round, so the file need not exist yet and later additions are seen.
        // More occurrences than count also satisfy the wait.
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).count(text) >= count)
            return true;
        // A file has no readiness signal to wait on; a short bounded poll.
        QThread::msleep(2);
    }
    return false;
}

} // namespace svctest
