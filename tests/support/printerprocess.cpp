/*
 * Runs the virtual printer as a child process and reports how it started and how it ended.
 * Construction launches it at once; start() then waits for the lines on standard output that tell
 * the port and serial path, and keeps the result for later calls. stop() asks for an orderly end
 * and killHard() forces one, and both also search the collected standard error for sanitizer
 * reports. The destructor kills a process that is still running.
 */
#include "printerprocess.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <csignal>
#include <sys/types.h>

namespace testsupport {

// Port 0 lets the system choose a free port, so printers running side by side do not collide;
// start() reads the chosen number from the output.
PrinterProcess::PrinterProcess(
    const QString& state, const QString& journal, const QStringList& extra)
    : PrinterProcess(QStringList { "--listen", "127.0.0.1:0", "--quiet", "--state", state,
                         "--journal", journal }
        + extra)
{
}

PrinterProcess::PrinterProcess(const QStringList& arguments)
{
    m_process.setProgram(QStringLiteral(NIVRA_VIRTUAL_PRINTER));
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer freed memory waits in a quarantine of up to 256 MB, which reads as
    // growth; without it, resident memory measures the printer's own use again.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Options already set are kept in front: "detect_leaks=1" becomes
    // "detect_leaks=1:quarantine_size_mb=0:...", and for a repeated option the later one counts.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
        (asan.isEmpty() ? QString() : asan + u':')
            + QStringLiteral("quarantine_size_mb=0:thread_local_quarantine_size_kb=0"));
    m_process.setProcessEnvironment(env);
#endif
    m_process.setArguments(arguments);
    // Standard output is parsed for the address and standard error for sanitizer reports, so the
    // two must not be mixed.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
}

PrinterProcess::~PrinterProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        // Waits for the killed child to be reaped, so that QProcess is not destroyed while its
        // process still runs.
        m_process.waitForFinished(20000);
    }
}

bool PrinterProcess::start(QString* error)
{
    // The wait happens once. Later calls return the stored outcome, including a failure with its
    // message.
    if (!m_waited) {
        m_waited = true;
        m_listening = false;
        if (!m_process.waitForStarted(10000)) {
            m_startError = m_process.errorString();
        } else {
            static const QRegularExpression listening(QStringLiteral("listening on [^:]+:(\\d+)"));
            static const QRegularExpression serial(QStringLiteral("serial link on (\\S+)"));
            // With --pty the printer counts as ready only when both the port and the serial path
            // have been printed.
            const bool wantPty = m_process.arguments().contains(QStringLiteral("--pty"));
            // Output can arrive in pieces, so it is collected and the whole text is matched again
            // after each read.
            QByteArray out;
            // A bound, not a measurement: a printer that has not said where it listens within
            // it is broken, and the test must not hang on it.
            while (!m_listening && m_process.waitForReadyRead(20000)) {
                out += m_process.readAllStandardOutput();
                const QString text = QString::fromUtf8(out);
                const auto tcp = listening.match(text);
                const auto pty = serial.match(text);
                if (tcp.hasMatch() && (!wantPty || pty.hasMatch())) {
                    m_port = tcp.captured(1).toInt();
                    // Stays empty without --pty, because then the pattern has no match to capture
                    // from.
                    m_ptyPath = pty.captured(1);
                    m_listening = true;
                }
            }
            if (!m_listening) {
                // Gives a failing printer time to end, so that its standard error is complete in
                // the message.
                m_process.waitForFinished(5000);
                m_startError = QStringLiteral("no listening line; stdout: %1 stderr: %2")
                                   .arg(QString::fromUtf8(out), QString::fromUtf8(standardError()));
            }
        }
    }
    if (!m_listening && error)
        *error = m_startError;
    return m_listening;
}

int PrinterProcess::port()
{
    // May block on the first call; 0 means the printer is not listening.
    return start() ? m_port : 0;
}

bool PrinterProcess::exited(int timeoutMs)
{
    // The state is checked first because waitForFinished returns false for a process that has
    // already ended.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
}

QByteArray PrinterProcess::standardError()
{
    // Reading empties QProcess's buffer, so the text is added to a member and every later search
    // sees all of it.
    m_stderr += m_process.readAllStandardError();
    return m_stderr;
}

QString PrinterProcess::sanitizerReport()
{
    standardError();
    for (const char* marker : { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
             "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer" }) {
        const qsizetype at = m_stderr.indexOf(marker);
        // The first marker in list order wins, wherever it stands in the text, and at most 2000
        // bytes from there are returned.
        if (at >= 0)
            return QString::fromLocal8Bit(m_stderr.mid(at, 2000));
    }
    return {};
}

bool PrinterProcess::killHard(QString* why)
{
    QString reason;
    // A printer that ended before the kill counts as a failure; the exit status after SIGKILL is
    // not judged.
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
        m_process.terminate();
        if (!m_process.waitForFinished(20000)) {
            // Its own reason is dropped in favour of the SIGTERM one. A sanitizer report is not
            // lost, since the search below goes through the same collected text.
            killHard();
            reason = QStringLiteral("the printer did not stop on SIGTERM");
        } else if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0) {
            reason = QStringLiteral("the printer stopped with %1 %2")
                         .arg(m_process.exitStatus() == QProcess::NormalExit
                                 ? QStringLiteral("exit code")
                                 : QStringLiteral("a crash, exit code"))
                         .arg(m_process.exitCode());
        }
    }
    // Needed even after exit code 0, because undefined-behaviour findings by default are printed
    // without changing the exit code.
    const QString report = sanitizerReport();
    if (!report.isEmpty())
        reason += (reason.isEmpty() ? QString() : QStringLiteral("; ")) + report;
    if (why)
        *why = reason;
    return reason.isEmpty();
}

// Resident memory in KiB, or -1 if the process or the line is absent. "VmRSS:   5120 kB" is cut
// after the colon, trimmed to "5120 kB" and split at the blank, giving 5120.
qint64 PrinterProcess::rssKiB() const
{
    QFile f(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    // A /proc file reports size 0: read it whole rather than test for its end.
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines)
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace testsupport
