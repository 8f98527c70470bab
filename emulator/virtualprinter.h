#pragma once
// The virtual printer run in-process, for tests and tools:
//
//   QCoreApplication app(argc, argv);              // the SDK's blocking sockets need one
//   emulator::VirtualPrinterThread printer;        // 127.0.0.1, ephemeral port, temp state
//   sdk::Socket socket(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
//   socket.Connect(printer.host(), printer.port());
//   ... sdk::CompactPrinter over it, DeviceInfo terminal number = printer.serialNumber() ...
//   printer.faults().dropReplies = 1; printer.applyFaults();  // or the helpers below
//   printer.journalText();                                   // what it has printed
//
// The server runs on its own QThread with its own event loop, so the calling thread may block
// in the SDK. The constructor returns once the printer listens (it throws std::runtime_error
// when it cannot start); the destructor stops it and joins the thread.
#include "faults.h"
#include "state.h"

#include <QString>
#include <memory>

class QThread;
class QTemporaryDir;

namespace emulator {

class Server;

struct ServerOptions {
    QString serial = QString(kDefaultSerial); // the terminal number it accepts
    QString listenHost = QStringLiteral("127.0.0.1");
    int port = 0; // 0: an ephemeral port; -1: no TCP at all
    bool pty = false; // also open a pseudo-terminal serial link
    QString ptyLink; // a symlink to the pty's slave, if not empty
    int baud = 0; // pace the pty's output at this rate (10 bits a byte); 0: no pacing
    QString statePath; // empty: a temporary folder owned by the printer
    QString journalPath; // empty: beside the state file
    QString faultFile; // re-read before every request when set
    // Start even when the journal is shorter than the state acknowledges, recording the loss.
    bool acceptJournalLoss = false;
    Faults faults;
    int lineDelayMs = 0; // printing time per printed line (keep-alives sent meanwhile)
    int idleTimeoutMs = 60000; // a silent terminal loses its session after this long
    // Replies a terminal may leave unread before its link is dropped (TCP) or the unread
    // output is thrown away (pty, as a line nobody listens to): memory stays bounded.
    qint64 maxUnsentBytes = 4 * 1024 * 1024;
    bool echo = false; // print documents on standard output
};

class VirtualPrinterThread {
public:
    explicit VirtualPrinterThread(ServerOptions options = {});
    ~VirtualPrinterThread();
    VirtualPrinterThread(const VirtualPrinterThread&) = delete;
    VirtualPrinterThread& operator=(const VirtualPrinterThread&) = delete;

    QString host() const { return m_options.listenHost; }
    int port() const { return m_port; }
    QString ptyPath() const { return m_ptyPath; } // empty without a pty
    QString serialNumber() const { return m_options.serial; }
    QString statePath() const { return m_options.statePath; }
    QString journalPath() const { return m_options.journalPath; }
    // Everything printed so far (the journal file's text).
    QString journalText() const;
    // A copy of the device state, taken on the printer's thread.
    DeviceState state() const;
    // Requests executed (not answered from the retry cache) since start.
    int executedRequests() const;

    // Fault control: edit faults() then applyFaults(), or use the shortcuts.
    Faults& faults() { return m_options.faults; }
    void applyFaults();
    void clearFaults();
    void refuseVatIndex(int index);
    void refuseLogoIndex(int index);
    void failCommand(sdk::Command command, int code, const QString& reason = {});
    void setReplyDelay(int ms);
    void setLineDelay(int ms);
    void dropNextReplies(int count = 1);
    void corruptNextReplies(int count = 1);
    void garbageBeforeNextReplies(int count = 1);
    void closeLinkOnNextRequests(int count = 1);

private:
    ServerOptions m_options;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    std::unique_ptr<QThread> m_thread;
    Server* m_server = nullptr; // lives on m_thread
    int m_port = 0;
    QString m_ptyPath;
};

} // namespace emulator
