#pragma once
// The virtual-printer executable as a child process of a test.
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

class PrinterProcess {
public:
    // On 127.0.0.1 and an ephemeral port, quiet, with its state and journal on disk; `extra`
    // goes after those. Started at once.
    PrinterProcess(const QString& state, const QString& journal, const QStringList& extra = {});
    // With exactly these arguments. Started at once.
    explicit PrinterProcess(const QStringList& arguments);
    // Kills it (SIGKILL) if it still runs.
    ~PrinterProcess();
    PrinterProcess(const PrinterProcess&) = delete;
    PrinterProcess& operator=(const PrinterProcess&) = delete;

    // Waits until it says where it listens (and, with "--pty", its serial link): true. False,
    // with the reason, when it exits or stays silent instead. Asked again, gives the same answer.
    bool start(QString* error = nullptr);
    // The port it listens on, waiting for it (start); 0 when it never does (it exited, or
    // stayed silent).
    int port();
    // The port it was seen listening on; 0 before that.
    int port() const { return m_port; }
    // The pseudo-terminal's path when started with "--pty", else empty.
    QString ptyPath() const { return m_ptyPath; }
    // Waits until it has exited (true), also when that was seen already.
    bool exited(int timeoutMs = 10000);
    // SIGKILL, then reaps it. False (with the reason) when it had already ended by itself or
    // left a sanitizer report on its standard error: a crash the kill would otherwise hide.
    bool killHard(QString* why = nullptr);
    // SIGTERM, then reaps it. False (with the reason) unless it shut down by itself with exit
    // code 0 and no sanitizer report: in a sanitizer build a leak or a fault at shut-down
    // surfaces only here.
    bool stop(QString* why = nullptr);
    // Everything it wrote to its standard error so far.
    QByteArray standardError();
    qint64 pid() const { return m_process.processId(); }
    // Resident set size in KiB from /proc/<pid>/status; -1 when unreadable.
    qint64 rssKiB() const;
    QProcess& process() { return m_process; }

private:
    // The sanitizer report in what the process wrote to its standard error so far, if any.
    QString sanitizerReport();

    QProcess m_process;
    bool m_waited = false;
    bool m_listening = false;
    QString m_startError;
    int m_port = 0;
    QString m_ptyPath;
    QByteArray m_stderr;
};

} // namespace testsupport
