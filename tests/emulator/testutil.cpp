/*
 * Builds receipt documents for the printer tests and opens links to a virtual printer running
 * either in a thread or as a child process. Over TCP or a pseudo-terminal, the order is the same:
 * configure and open the link, hand it to a new printer object, and keep the result of the
 * handshake in the returned Terminal. A child process picks its own TCP port, so a test reads that
 * from the process output before it connects.
 */
#include "testutil.h"

#include "sdk/links.h"

#include <csignal>

namespace emutest {

// Names go in verbatim, so they must already be valid inside a JSON string. Numbers get a decimal
// point whatever the locale: quantity 2 becomes 2.000 and price 6 becomes 6.0000.
QString receiptJson(const QList<Item>& items, double cash, double card)
{
    QStringList l { "{", "  \"FiscalItems\": [" };
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        l << (i == 0 ? "{" : ", {") << QStringLiteral("  \"ID\": %1,").arg(it.dept)
          << QStringLiteral("  \"Quantity\": %1,").arg(it.quantity, 0, 'f', 3)
          << QStringLiteral("  \"Price\": %1,").arg(it.price, 0, 'f', 4)
          << QStringLiteral("  \"Name\": \"%1\",").arg(it.name)
          << QStringLiteral("  \"DeptID\": %1,").arg(it.dept) << "  \"Status\": 1,"
          << "  \"Adj\" : null"
          << "}";
    }
    l << "  ],";
    // With both amounts zero the Payments array is left out, and the comma closing the items leads
    // straight to FooterNotes.
    if (cash + card > 0) {
        l << "\"Payments\": [";
        if (cash > 0)
            l << "{"
              << "  \"Type\": 0,"
              << "  \"Index\": 0," << QStringLiteral("  \"PaidTotal\": %1,").arg(cash, 0, 'f', 2)
              << "  \"viaByEFT\": false,"
              << "  \"SequenceNo\": 0"
              << "}";
        // Card alone opens the array with SequenceNo 0; after cash it needs the leading comma and
        // takes 1.
        if (card > 0)
            l << (cash > 0 ? ", {" : "{") << "  \"Type\": 1,"
              << "  \"Index\": 0," << QStringLiteral("  \"PaidTotal\": %1,").arg(card, 0, 'f', 2)
              << "  \"viaByEFT\": false,"
              << QStringLiteral("  \"SequenceNo\": %1").arg(cash > 0 ? 1 : 0) << "}";
        l << "], ";
    }
    l << "\"FooterNotes\" : null"
      << "}";
    return l.join("\r\n") + "\r\n";
}

// The total is 1 + 4 + 3 + 4 + 5 + 12 = 29.
QList<Item> sampleRows()
{
    return { { 1, 1, 1, "PARLIAMENT" }, { 1, 2, 2, "MARLBORO SİGARA" }, { 1, 1, 3, "DENEME 0" },
        { 2, 1, 4, "DENEME 1" }, { 3, 1, 5, "DENEME8" }, { 4, 2, 6, "DENEME18" } };
}

namespace {

    sdk::DeviceInfo identity(const QString& terminalNo, int port)
    {
        sdk::DeviceInfo info;
        info.setIP(sdk::IPAddress::Parse(QStringLiteral("127.0.0.1")));
        info.setPort(port);
        info.setBrand(QStringLiteral("HUGIN"));
        info.setModel(QStringLiteral("HUGIN COMPACT"));
        info.setTerminalNo(terminalNo);
        info.setVersion(QStringLiteral("14.12.2026"));
        info.setSerialNum(QStringLiteral("D41D8CD9"));
        return info;
    }

} // namespace

Terminal connectTcp(const QString& host, int port, const QString& terminalNo, int timeoutMs)
{
    Terminal t;
    auto socket = std::make_unique<sdk::Socket>(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
    socket->setReceiveTimeout(timeoutMs);
    socket->Connect(host, port);
    t.link = std::move(socket);
    t.printer = std::make_unique<sdk::CompactPrinter>();
    // The printer gets a raw pointer while t.link keeps ownership, so the link must outlive the
    // printer's use of it.
    t.accepted = t.printer->Connect(t.link.get(), identity(terminalNo, port));
    return t;
}

Terminal connectTerminal(const emulator::VirtualPrinterThread& printer, Link link, int timeoutMs,
    const QString& terminalNo)
{
    const QString no = terminalNo.isEmpty() ? printer.serialNumber() : terminalNo;
    if (link == Link::Tcp)
        return connectTcp(printer.host(), printer.port(), no, timeoutMs);
    Terminal t;
    auto port = std::make_unique<sdk::SerialPort>();
    port->setPortName(printer.ptyPath());
    port->setBaudRate(9600);
    port->setReadTimeout(timeoutMs);
    port->Open();
    t.link = std::move(port);
    t.printer = std::make_unique<sdk::CompactPrinter>();
    t.accepted = t.printer->Connect(t.link.get(), identity(no, 0));
    return t;
}

PrinterProcess::PrinterProcess(const QString& state, const QString& journal)
    : PrinterProcess(QStringList {
        "--listen", "127.0.0.1:0", "--state", state, "--journal", journal, "--quiet" })
{
}

PrinterProcess::PrinterProcess(const QStringList& arguments)
{
    m_process.setProgram(QStringLiteral(VIRTUAL_PRINTER_EXE));
    m_process.setArguments(arguments);
    m_process.start();
}

PrinterProcess::~PrinterProcess()
{
    // A process that is not running has id 0, and kill(0, ...) would signal the test's own process
    // group.
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }
}

bool PrinterProcess::exited(int timeoutMs)
{
    // waitForFinished returns false for a process that has already ended, hence the state check
    // first.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
}

int PrinterProcess::port()
{
    // Lines already buffered are still read after a wait fails. Each wait has its own ten seconds,
    // and lines read are consumed, so callers should keep the result; 0 means no port was
    // announced.
    while (m_process.waitForReadyRead(10000) || m_process.canReadLine()) {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            const qsizetype at = line.indexOf(QStringLiteral("listening on "));
            if (at >= 0)
                return line.mid(line.lastIndexOf(QChar(':')) + 1).toInt();
        }
    }
    return 0;
}

} // namespace emutest
