#pragma once
// Shared by the end-to-end tests: receipt documents as the driver writes them, and a connected
// SDK printer over either link.
#include "emulator/virtualprinter.h"
#include "sdk/compactprinter.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace emutest {

struct Item {
    int dept;
    double quantity;
    double price;
    QString name = QStringLiteral("URUN");
};

QString receiptJson(const QList<Item>& items, double cash = 0, double card = 0);
// The operator window's six sample rows (29.00 at VAT 0, 1, 8 and 18).
QList<Item> sampleRows();

enum class Link { Tcp, Serial };

// A CompactPrinter with its link, connected to `printer` (Connect's result in `accepted`).
struct Terminal {
    std::unique_ptr<sdk::CommLink> link;
    std::unique_ptr<sdk::CompactPrinter> printer;
    bool accepted = false;
};

Terminal connectTerminal(const emulator::VirtualPrinterThread& printer, Link link, int timeoutMs,
    const QString& terminalNo = {});
Terminal connectTcp(const QString& host, int port, const QString& terminalNo, int timeoutMs);

// The virtual-printer executable as a child process, killed (SIGKILL) if still running at the end.
class PrinterProcess {
public:
    // TCP on an ephemeral loopback port, state and journal on disk, no echo.
    PrinterProcess(const QString& state, const QString& journal);
    explicit PrinterProcess(const QStringList& arguments);
    ~PrinterProcess();
    // The port it prints once it listens; 0 when it never does (it exited, or stayed silent).
    int port();
    // Waits until it has exited (true), also when that was seen already.
    bool exited(int timeoutMs = 10000);
    qint64 pid() const { return m_process.processId(); }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

} // namespace emutest
