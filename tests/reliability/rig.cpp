/*
 * Builds the drivers, sale datasets and printer child process that the reliability tests work
 * with. A driver gets its address from a printer object and one of two transports, and can then be
 * connected and given its VAT list. PrinterProcess must be started first, because the port and pty
 * path are read from the child's own output. It then ends through stop or killHard, which both
 * search the collected stderr for sanitizer reports and return true only if they have nothing to
 * report.
 */
#include "rig.h"

#include "emulator/virtualprinter.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace rel {

const char* linkName(Link link)
{
    return link == Link::Tcp ? "Tcp" : "Serial";
}

// Only fills in settings and opens nothing, so a test can still change them before it calls
// Connect.
std::unique_ptr<THuginFP300> makeDriver(const emulator::VirtualPrinterThread& printer, Link link)
{
    auto d = std::make_unique<THuginFP300>();
    d->setDeviceID(printer.serialNumber());
    d->setMotherBoardID(QStringLiteral("NIVRA-TEST-BOARD"));
    if (link == Link::Tcp) {
        d->setConnectionType(pctTCPIP);
        d->setDeviceIPAddress(printer.host());
        d->setDeviceIPPort(printer.port());
    } else {
        d->setConnectionType(pctSerial);
        d->setDeviceSerialPort(printer.ptyPath());
        d->setDeviceBaudRate(9600);
    }
    return d;
}

// A failed connect is recorded with EXPECT, and the driver is still returned. The caller must
// check Connected() before relying on it, and the VAT list is then not loaded.
std::unique_ptr<THuginFP300> connectedDriver(
    const emulator::VirtualPrinterThread& printer, Link link)
{
    auto d = makeDriver(printer, link);
    EXPECT_TRUE(d->Connect()) << d->ErrorString().toStdString();
    if (d->Connected())
        d->LoadKDVList();
    return d;
}

// The field order is part of the contract, because saleLines appends its values by position. The
// dataset is returned without Open().
std::unique_ptr<TMemDataSet> emptySale()
{
    auto q = std::make_unique<TMemDataSet>();
    q->AddField(QStringLiteral("CINSI"), ftString, 40);
    q->AddField(QStringLiteral("MIKTARI"), ftFloat);
    q->AddField(QStringLiteral("KDVDAHILFIYATI"), ftFloat);
    q->AddField(QStringLiteral("KDV"), ftInteger);
    return q;
}

std::unique_ptr<TMemDataSet> saleLines()
{
    auto q = emptySale();
    // Values follow emptySale's order, so EKMEK gets MIKTARI 2.0, KDVDAHILFIYATI 7.5 and KDV 8.
    q->Append({ QStringLiteral("EKMEK"), 2.0, 7.5, 8 });
    q->Append({ QStringLiteral("DETERJAN"), 1.0, 120.0, 18 });
    q->Open();
    return q;
}

int countOf(const QString& text, const QString& what)
{
    // QString::count includes overlapping matches, so "aa" is found twice in "aaa".
    return int(text.count(what));
}

PrinterProcess::PrinterProcess(QString statePath, QString journalPath, QStringList extra)
    : m_state(std::move(statePath))
    , m_journal(std::move(journalPath))
    , m_extra(std::move(extra))
{
}

// Keeps a child from outliving a test that returned early. The result of the kill is dropped here,
// so tests that care must call stop or killHard themselves.
PrinterProcess::~PrinterProcess()
{
    if (m_process.state() != QProcess::NotRunning)
        killHard();
}

bool PrinterProcess::start(QString* error)
{
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The real port
    // is known only from the listening line.
    QStringList args { "--listen", "127.0.0.1:0", "--quiet", "--state", m_state, "--journal",
        m_journal };
    args += m_extra;
    m_process.setProgram(QStringLiteral(NIVRA_VIRTUAL_PRINTER));
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer freed memory waits in a quarantine of up to 256 MB, which reads as
    // growth; without it, resident memory measures the printer's own use again.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
        (asan.isEmpty() ? QString() : asan + u':')
            + QStringLiteral("quarantine_size_mb=0:thread_local_quarantine_size_kb=0"));
    m_process.setProcessEnvironment(env);
#endif
    m_process.setArguments(args);
    // Separate channels keep stderr out of the text searched for addresses, and leave sanitizer
    // output for sanitizerReport.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        *error = m_process.errorString();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening on [^:]+:(\\d+)"));
    static const QRegularExpression serial(QStringLiteral("serial link on (\\S+)"));
    // With --pty both lines are needed, and they may arrive in different reads, so the TCP line
    // alone does not end the wait.
    const bool wantPty = m_extra.contains(QStringLiteral("--pty"));
    QByteArray out;
    // A bound, not a measurement: a printer that has not said where it listens within it is
    // broken, and the test must not hang on it.
    while (m_process.waitForReadyRead(20000)) {
        out += m_process.readAllStandardOutput();
        const QString text = QString::fromUtf8(out);
        const auto tcp = listening.match(text);
        const auto pty = serial.match(text);
        if (tcp.hasMatch() && (!wantPty || pty.hasMatch())) {
            m_port = tcp.captured(1).toInt();
            m_ptyPath = pty.captured(1);
            return true;
        }
    }
    // The loop also ends when the child exits. This wait lets a dying child finish, so that its
    // stderr is complete in the error text.
    m_process.waitForFinished(5000);
    *error = QStringLiteral("no listening line; stdout: %1 stderr: %2")
                 .arg(QString::fromUtf8(out), QString::fromUtf8(m_process.readAllStandardError()));
    return false;
}

QString PrinterProcess::sanitizerReport()
{
    // Reading empties the process's buffer, so the text is kept in m_stderr and a later call still
    // finds an earlier report.
    m_stderr += m_process.readAllStandardError();
    for (const char* marker : { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
             "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer" }) {
        const qsizetype at = m_stderr.indexOf(marker);
        if (at >= 0)
            return QString::fromLocal8Bit(m_stderr.mid(at, 2000));
    }
    return {};
}

// Returns false if the printer had ended by itself, since the test then did not interrupt a
// running one. Death by SIGKILL is expected and gives no reason.
bool PrinterProcess::killHard(QString* why)
{
    QString reason;
    if (m_process.state() == QProcess::NotRunning) {
        reason = QStringLiteral("the printer had already ended (exit code %1)")
                     .arg(m_process.exitCode());
    } else {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(20000);
    }
    const QString report = sanitizerReport();
    if (!report.isEmpty())
        reason += (reason.isEmpty() ? QString() : QStringLiteral("; ")) + report;
    if (why)
        *why = reason;
    return reason.isEmpty();
}

bool PrinterProcess::stop(QString* why)
{
    QString reason;
    if (m_process.state() == QProcess::NotRunning) {
        reason = QStringLiteral("the printer had already ended (exit code %1)")
                     .arg(m_process.exitCode());
    } else {
        // SIGTERM allows an orderly exit, which is when LeakSanitizer makes its check; after
        // SIGKILL there is no such report.
        m_process.terminate();
        if (!m_process.waitForFinished(20000)) {
            killHard();
            reason = QStringLiteral("the printer did not stop on SIGTERM");
        } else if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0) {
            // An exit code means little after a crash, so the text says which of the two happened.
            reason = QStringLiteral("the printer stopped with %1 %2")
                         .arg(m_process.exitStatus() == QProcess::NormalExit
                                 ? QStringLiteral("exit code")
                                 : QStringLiteral("a crash, exit code"))
                         .arg(m_process.exitCode());
        }
    }
    const QString report = sanitizerReport();
    if (!report.isEmpty())
        reason += (reason.isEmpty() ? QString() : QStringLiteral("; ")) + report;
    if (why)
        *why = reason;
    return reason.isEmpty();
}

qint64 PrinterProcess::rssKiB() const
{
    QFile f(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    // A /proc file reports size 0: read it whole rather than test for its end.
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:   5120 kB" loses its six-character label and the surrounding space,
    // then gives its first word, 5120. A process that is gone has no status file and gives -1.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines)
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace rel
