#pragma once
// What the service tests share: the virtual printer and the service as child processes on
// loopback, a small blocking HTTP client, and journal reading.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "tests/support/printerprocess.h"

#include <memory>

namespace svctest {

// The virtual-printer executable on 127.0.0.1 (a given port, or any free one), through the
// printer process the other test folders share.
class Printer {
public:
    Printer(QString dir, QString name, QStringList extra = {});
    ~Printer();
    bool start(QString* error, int port = 0);
    void killHard();
    int port() const { return m_port; }
    QString ptyPath() const { return m_pty; }
    QString journalPath() const { return m_dir + u'/' + m_name + QStringLiteral(".journal"); }
    QString journal() const;
    qint64 pid() const;

private:
    QString m_dir, m_name;
    QStringList m_extra;
    std::unique_ptr<testsupport::PrinterProcess> m_process;
    int m_port = 0;
    QString m_pty;
};

struct PrinterEntry {
    PrinterEntry(QString i, int p, QString serial = {})
        : id(std::move(i))
        , port(p)
        , serialPort(std::move(serial))
    {
    }
    QString id;
    int port = 0; // TCP, or
    QString serialPort; // a pseudo-terminal
    QString serialNo = QStringLiteral("FP300TEST01");
};

// nivra-fp300d with a settings file of its own in `dir`.
class Service {
public:
    explicit Service(QString dir);
    ~Service();
    // Writes the settings file: the printers and any extra [SERVICE] lines.
    void configure(const QList<PrinterEntry>& printers, const QStringList& serviceLines = {});
    bool start(QString* error, const QStringList& extraArgs = {});
    void killHard();
    // Runs it to its end (it refuses to start); returns its exit code and output.
    int runToEnd(QString* output, const QStringList& extraArgs = {});
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    QString settingsPath() const { return m_dir + QStringLiteral("/service.ini"); }
    QString databasePath() const { return m_dir + QStringLiteral("/service.db"); }
    // The child process (its environment is set before start()).
    QProcess& process() { return m_process; }

private:
    QString m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

struct Reply {
    int status = 0; // 0: no answer
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString failure; // why there is no answer
    QJsonObject json() const;
    QByteArray header(const QByteArray& name) const;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// One request on its own connection, waiting for the whole answer.
Reply http(quint16 port, const QByteArray& method, const QByteArray& path,
    const QByteArray& body = {}, const Headers& headers = {});
// Sends a request and closes the connection before the answer: an answer the caller lost.
bool sendAndHangUp(quint16 port, const QByteArray& method, const QByteArray& path,
    const QByteArray& body, const Headers& headers);

// A receipt body with one line named `name`, and `extraLines` more lines (to make it long).
QByteArray receiptBody(const QString& name, int extraLines = 0);

// How many completed documents in the journal carry `text`, and how many were voided.
int completedWith(const QString& journal, const QString& text);
int voidedWith(const QString& journal, const QString& text);
int completedDocuments(const QString& journal);
// The completed receipts' TOPLAM lines summed, in kuruş, and how many there were.
qint64 completedTotal(const QString& journal, int* receipts);
inline int startsIn(const QString& journal)
{
    return int(journal.count(QStringLiteral(">>> BELGE BAŞLADI")));
}
// Waits (bounded) until the file holds `text` `count` times; false when it never does.
bool waitForFileText(const QString& path, const QString& text, int count = 1);

} // namespace svctest
