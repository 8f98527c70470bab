#pragma once
// The two links to a printer, used blocking (no event loop). Both raise SdkError.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <memory>

class QSerialPort;

namespace sdk {

// What CompactPrinter::Connect takes: a link that moves bytes with a read timeout.
class CommLink {
public:
    virtual ~CommLink() = default;
    virtual bool isOpen() const = 0;
    // Writes all bytes and waits until they have left; raises on failure.
    virtual void writeAll(const QByteArray& bytes) = 0;
    // Returns what arrives within the link's read timeout (at least one byte);
    // raises SdkError(ErrTimeout) on silence, ErrLinkClosed when the peer has gone.
    virtual QByteArray readSome() = 0;
    // Drops whatever is buffered, so a timed-out exchange cannot leak into the next.
    virtual void discardInput() = 0;
    virtual QString describe() const = 0;
    // Opens the link to the same printer again after it failed, waiting at most about one read
    // timeout for the printer to take it. False when this kind of link cannot be reopened;
    // raises SdkError with the last failure when it could not be reopened in time.
    virtual bool reopen() { return false; }
    // How long one read waits through silence: the measure of any wait for the printer. Zero
    // when the link has no such bound.
    virtual int readTimeoutMs() const { return 0; }
};

enum class SocketType { Stream };
enum class ProtocolType { Tcp };

class Socket : public CommLink {
public:
    Socket(SocketType type, ProtocolType protocol);
    ~Socket() override;
    int ReceiveTimeout() const { return m_receiveTimeout; }
    void setReceiveTimeout(int ms) { m_receiveTimeout = ms; }
    // Resolves host names; raises ErrConnectionRefused, ErrHostNotFound, ErrTimeout, ...
    void Connect(const QString& host, int port);
    void Disconnect(bool reuseSocket);
    bool Connected() const;

    bool isOpen() const override { return Connected(); }
    void writeAll(const QByteArray& bytes) override;
    QByteArray readSome() override;
    void discardInput() override;
    QString describe() const override;
    bool reopen() override;
    int readTimeoutMs() const override;

private:
    void connectWithin(int timeoutMs);
    // Closes the descriptor after a failure; the link stays "opened" (reads say it closed).
    void drop();
    [[noreturn]] void fail(int code, const QString& text);

    int m_receiveTimeout = 0;
    // A plain non-blocking descriptor waited on with poll(): the operator window then needs no
    // network library until it connects, and every wait has its own deadline.
    int m_fd = -1;
    bool m_opened = false; // connected once and not disconnected since
    QString m_host;
    int m_port = -1;
};

class SerialPort : public CommLink {
public:
    SerialPort();
    ~SerialPort() override;
    int ReadTimeout() const { return m_readTimeout; }
    void setReadTimeout(int ms) { m_readTimeout = ms; }
    QString PortName() const { return m_portName; }
    void setPortName(const QString& v) { m_portName = v; }
    int BaudRate() const { return m_baudRate; }
    void setBaudRate(int v) { m_baudRate = v; }
    // Raises SdkError(ErrPortOpen) with the operating system's text.
    void Open();
    void Close();
    bool IsOpen() const;

    bool isOpen() const override { return IsOpen(); }
    void writeAll(const QByteArray& bytes) override;
    QByteArray readSome() override;
    void discardInput() override;
    QString describe() const override;
    // After a hang-up or an I/O error, closes the port and opens its name again with the same
    // settings, retrying for up to one read timeout; a live line is kept and only drained.
    bool reopen() override;
    int readTimeoutMs() const override;

private:
    // What the port's name led to when it was opened, so a reopen can tell a printer that came
    // back (a symbolic link replaced) from a pseudo-terminal that is gone for good.
    struct Identity {
        bool known = false;
        bool symlink = false; // the name is a symbolic link
        bool pty = false; // it leads to a pseudo-terminal
        quint64 linkDevice = 0, linkInode = 0;
        qint64 linkChangedNs = 0;
        quint64 target = 0; // the pseudo-terminal's device number
        qint64 targetChangedNs = 0; // its node's change time: when it was made, for a pty
        bool sameLink(const Identity& o) const
        {
            return symlink && o.symlink && linkDevice == o.linkDevice && linkInode == o.linkInode
                && linkChangedNs == o.linkChangedNs;
        }
        // A printer makes its pseudo-terminal before the link to it: a link older than the
        // pseudo-terminal it names was made for an earlier one of that number, whose printer is
        // gone, and leads to whichever program got the number since. A link on a file system
        // that keeps whole seconds is compared by the second.
        bool staleLink() const
        {
            constexpr qint64 second = 1'000'000'000;
            const bool coarse = linkChangedNs % second == 0;
            return symlink && pty
                && (coarse ? linkChangedNs / second < targetChangedNs / second
                           : linkChangedNs < targetChangedNs);
        }
    };
    static Identity identify(const QString& name);
    // The port's error or hang-up as the link's error; marks the line as failed.
    [[noreturn]] void failLine(int code, const QString& text);
    bool hungUp() const;

    int m_readTimeout = 0;
    QString m_portName;
    int m_baudRate = 9600;
    std::unique_ptr<QSerialPort> m_port;
    Identity m_identity;
    bool m_failed = false; // the open line reported a hang-up or an I/O error
    QDeadlineTimer m_lineFreeAt { 0 }; // when the bytes written so far have left at the baud rate
};

} // namespace sdk
