#pragma once
// What the reliability tests share: drivers pointed at a virtual printer over either link, a
// sale dataset, the virtual-printer executable run as a child process, and journal counts.
#include "device/YNOKC.h"

#include <QProcess>
#include <QString>
#include <memory>

namespace emulator {
class VirtualPrinterThread;
}

namespace rel {

enum class Link { Tcp, Serial };
const char* linkName(Link link);

// A driver set up for the printer over the link, not yet connected.
std::unique_ptr<THuginFP300> makeDriver(const emulator::VirtualPrinterThread& printer, Link link);
// As above and connected, with its VAT table loaded; fails the test otherwise.
std::unique_ptr<THuginFP300> connectedDriver(
    const emulator::VirtualPrinterThread& printer, Link link);

// The sale lines the operator window's test button uses: two lines at 18 % and 8 %.
std::unique_ptr<TMemDataSet> saleLines();
// An empty dataset with the four fields a receipt reads.
std::unique_ptr<TMemDataSet> emptySale();

int countOf(const QString& text, const QString& what);
inline int receiptsIn(const QString& journal)
{
    return countOf(journal, QStringLiteral(">>> BELGE TAMAMLANDI"));
}
inline int startsIn(const QString& journal)
{
    return countOf(journal, QStringLiteral(">>> BELGE BAŞLADI"));
}

// The virtual-printer executable as a child process on 127.0.0.1 and an ephemeral port.
class PrinterProcess {
public:
    PrinterProcess(QString statePath, QString journalPath, QStringList extra = {});
    ~PrinterProcess();
    // Starts it and waits until it listens; false (with the reason) when it does not.
    bool start(QString* error);
    // SIGKILL, then reaps it. False (with the reason) when it had already ended by itself or
    // left a sanitizer report on its standard error: a crash the kill would otherwise hide.
    bool killHard(QString* why = nullptr);
    // SIGTERM, then reaps it. False (with the reason) unless it shut down by itself with exit
    // code 0 and no sanitizer report: in a sanitizer build a leak or a fault at shut-down
    // surfaces only here.
    bool stop(QString* why = nullptr);
    qint64 pid() const { return m_process.processId(); }
    int port() const { return m_port; }
    // The pseudo-terminal's path when started with "--pty", else empty.
    QString ptyPath() const { return m_ptyPath; }
    // Resident set size in KiB from /proc/<pid>/status; -1 when unreadable.
    qint64 rssKiB() const;

private:
    // The sanitizer report on what the process wrote to its standard error so far, if any.
    QString sanitizerReport();

    QString m_state, m_journal;
    QStringList m_extra;
    QProcess m_process;
    int m_port = 0;
    QString m_ptyPath;
    QByteArray m_stderr;
};

} // namespace rel
