#pragma once
// The virtual printer's server: the TCP and pseudo-terminal transports, one Session per link
// (session.h: the conversation itself), one terminal holding the printer at a time, and the
// fault switches, over PrinterModel.
// Lives on one thread (its event loop); only setFaults() and executedRequests() may be called
// from another.
#include "model.h"
#include "virtualprinter.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>

class QTcpServer;
class QTcpSocket;

namespace emulator {

class PtyPort;
class Session;

class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(ServerOptions options, QObject* parent = nullptr);
    ~Server() override;

    bool start(QString* error);
    void stop();
    int port() const { return m_port; }
    QString ptyPath() const;
    PrinterModel& model() { return m_model; }
    const ServerOptions& options() const { return m_options; }

    // An in-process link, for harnesses that drive the printer without a socket (the fuzzer):
    // what feedLink() gives it is handled at once on this thread, what the printer sends goes to
    // `send`, and `close` says that the printer dropped the link (feed it nothing more then).
    // dropLink() is the terminal hanging up: the link is gone after it.
    Session* openLink(std::function<void(const QByteArray&)> send, std::function<void()> close);
    void feedLink(Session* link, QByteArrayView bytes);
    void dropLink(Session* link);

    void setFaults(const Faults& faults);
    void editFaults(const std::function<void(Faults&)>& edit);
    int executedRequests() const { return m_executed.load(); }

    // For sessions.
    Faults faults(); // re-reads the fault file first
    bool takeOneShot(int Faults::*counter);
    bool claim(Session* s);
    void release(Session* s);
    // The terminal `owner` resumes `sessionId` on `by`: the link that holds that session of that
    // terminal now is dropped.
    void supersede(Session* by, const QString& sessionId, const QString& owner);
    void countExecution() { ++m_executed; }

private:
    void onNewConnection();

    ServerOptions m_options;
    PrinterModel m_model;
    QTcpServer* m_tcp = nullptr;
    PtyPort* m_pty = nullptr;
    Session* m_ptySession = nullptr;
    Session* m_active = nullptr;
    // Open TCP links in the order they came, each with its session.
    struct TcpLink {
        QPointer<QTcpSocket> socket;
        QPointer<Session> session;
    };
    QList<TcpLink> m_links;
    int m_port = 0;
    QMutex m_faultMutex;
    Faults m_faults;
    QByteArray m_faultFileText;
    std::atomic<int> m_executed { 0 };
};

} // namespace emulator
