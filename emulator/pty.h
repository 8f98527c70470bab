#pragma once
// The serial side of the virtual printer: a pseudo-terminal in raw mode. A terminal opens its
// slave (the path()) like a serial port. Bytes can be paced at a baud rate in both directions
// (10 bits a byte), since a pty itself moves them at memory speed.
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

namespace emulator {

class PtyPort : public QObject {
    Q_OBJECT
public:
    explicit PtyPort(QObject* parent = nullptr);
    ~PtyPort() override;

    // Opens the master, sets the slave raw, links `linkPath` (when given) to the slave.
    bool open(int baud, const QString& linkPath, QString* error);
    void close();
    QString path() const { return m_path; }
    void write(const QByteArray& bytes);
    // Output held for a terminal that does not read is dropped past this many bytes.
    void setMaxPending(qint64 bytes) { m_maxPending = bytes; }
    // Received bytes still held back by the pacing.
    bool receiving() const { return !m_in.isEmpty(); }

signals:
    void received(const QByteArray& bytes);
    // The terminal closed its end.
    void hangup();

private:
    void onReadable();
    void pump();
    qint64 budget(const QElapsedTimer& clock, qint64 done) const;

    int m_master = -1;
    int m_baud = 0;
    qint64 m_maxPending = 4 * 1024 * 1024;
    QString m_path;
    QString m_link;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_pump = nullptr;
    QTimer* m_wake = nullptr; // re-arms reading after a hangup
    bool m_hungUp = false;
    QByteArray m_in, m_out;
    QElapsedTimer m_inClock, m_outClock;
    qint64 m_inDone = 0, m_outDone = 0;
};

} // namespace emulator
