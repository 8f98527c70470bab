#include "links.h"
#include "sdkerror.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace sdk {

namespace {

    // No timeout is prescribed for establishing a TCP connection; this bounds it so a silent
    // address can never hang the caller.
    constexpr int kConnectTimeoutMs = 10000;
    // A write waits this long for progress (not for completion) before the link counts as stalled.
    constexpr int kWriteStallMs = 10000;
    // Used when a caller never set a timeout: the driver's own values.
    constexpr int kDefaultReceiveTimeoutMs = 4500;
    constexpr int kDefaultReadTimeoutMs = 500;
    constexpr int kCloseTimeoutMs = 1000;
    // Between tries to reopen a link the printer refused (a printer starting up again).
    constexpr int kReopenPauseMs = 50;

    QString osText(int err)
    {
        return QString::fromLocal8Bit(std::strerror(err));
    }

    int codeOf(QAbstractSocket::SocketError e)
    {
        switch (e) {
        case QAbstractSocket::ConnectionRefusedError:
            return ErrConnectionRefused;
        case QAbstractSocket::HostNotFoundError:
            return ErrHostNotFound;
        case QAbstractSocket::RemoteHostClosedError:
            return ErrLinkClosed;
        case QAbstractSocket::SocketTimeoutError:
            return ErrTimeout;
        default:
            return ErrIo;
        }
    }

    [[noreturn]] void raiseSocketError(QTcpSocket& s)
    {
        const int code = codeOf(s.error());
        const QString text = s.errorString();
        if (code != ErrTimeout)
            s.abort();
        throw SdkError(code, text);
    }

} // namespace

// ---- Socket ----

Socket::Socket(SocketType, ProtocolType) { }

Socket::~Socket()
{
    if (m_socket)
        m_socket->abort();
}

void Socket::Connect(const QString& host, int port)
{
    if (port < 0 || port > 65535)
        throw SdkError(
            ErrInvalidArgument, QStringLiteral("Port %1 is outside the range 0..65535").arg(port));
    m_host = host;
    m_port = port;
    connectWithin(kConnectTimeoutMs);
}

void Socket::connectWithin(int timeoutMs)
{
    if (m_socket)
        m_socket->abort();
    // Made here, not in the constructor, so the socket belongs to the thread that uses it.
    m_socket = std::make_unique<QTcpSocket>();
    m_socket->connectToHost(m_host, quint16(m_port));
    if (!m_socket->waitForConnected(timeoutMs)) {
        const int code = codeOf(m_socket->error());
        const QString text = m_socket->errorString();
        m_socket->abort();
        throw SdkError(code, text);
    }
    // Small request frames must leave at once, not wait for Nagle's algorithm.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

bool Socket::reopen()
{
    if (m_port < 0)
        return false;
    // A printer that restarts refuses connections for a moment: try again until one read
    // timeout has passed, never longer.
    QDeadlineTimer deadline(m_receiveTimeout > 0 ? m_receiveTimeout : kDefaultReceiveTimeoutMs);
    for (;;) {
        try {
            connectWithin(int(std::max<qint64>(deadline.remainingTime(), 1)));
            return true;
        } catch (const SdkError& e) {
            if (e.code() != ErrConnectionRefused || deadline.remainingTime() <= kReopenPauseMs)
                throw;
        }
        QThread::msleep(kReopenPauseMs);
    }
}

void Socket::Disconnect(bool /*reuseSocket: a new connection is always possible*/)
{
    if (!m_socket)
        return;
    m_socket->disconnectFromHost();
    if (m_socket->state() != QAbstractSocket::UnconnectedState
        && !m_socket->waitForDisconnected(kCloseTimeoutMs))
        m_socket->abort();
    m_socket.reset();
}

bool Socket::Connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void Socket::writeAll(const QByteArray& bytes)
{
    if (!Connected())
        throw SdkError(ErrNotConnected, QStringLiteral("The socket is not connected"));
    if (m_socket->write(bytes) != bytes.size())
        raiseSocketError(*m_socket);
    // Hand the bytes to the kernel now; waiting is needed only for what it could not take.
    m_socket->flush();
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(kWriteStallMs))
            raiseSocketError(*m_socket);
    }
}

QByteArray Socket::readSome()
{
    if (!m_socket)
        throw SdkError(ErrNotConnected, QStringLiteral("The socket is not connected"));
    if (m_socket->bytesAvailable() > 0)
        return m_socket->readAll();
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        throw SdkError(ErrLinkClosed, QStringLiteral("The remote host closed the connection"));

    // Wait on the descriptor ourselves: Qt reports a reset by the peer as an ordinary close,
    // and the pending socket error that tells them apart is gone once Qt has read.
    const int fd = int(m_socket->socketDescriptor());
    QDeadlineTimer deadline(m_receiveTimeout > 0 ? m_receiveTimeout : kDefaultReceiveTimeoutMs);
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        const int r = ::poll(&p, 1, int(deadline.remainingTime()));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            m_socket->abort();
            throw SdkError(ErrIo, osText(err));
        }
        if (r == 0)
            throw SdkError(ErrTimeout, QStringLiteral("Network operation timed out"));

        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError != 0) {
            m_socket->abort();
            // EPIPE: the peer had closed before our last write and answered it with a reset.
            if (soError == EPIPE)
                throw SdkError(
                    ErrLinkClosed, QStringLiteral("The remote host closed the connection"));
            throw SdkError(soError == ECONNRESET ? ErrConnectionReset : ErrIo, osText(soError));
        }
        if (m_socket->waitForReadyRead(0))
            return m_socket->readAll();
        if (m_socket->error() != QAbstractSocket::SocketTimeoutError
            || m_socket->state() != QAbstractSocket::ConnectedState)
            raiseSocketError(*m_socket);
        // Readable but nothing for Qt yet: wait again within the same deadline.
        if (deadline.hasExpired())
            throw SdkError(ErrTimeout, QStringLiteral("Network operation timed out"));
    }
}

void Socket::discardInput()
{
    if (!m_socket)
        return;
    m_socket->readAll();
    while (m_socket->state() == QAbstractSocket::ConnectedState && m_socket->waitForReadyRead(0))
        m_socket->readAll();
}

QString Socket::describe() const
{
    if (!m_socket)
        return QStringLiteral("tcp (not connected)");
    return QStringLiteral("tcp://%1:%2").arg(m_socket->peerName()).arg(m_socket->peerPort());
}

// ---- SerialPort ----

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() = default;

void SerialPort::Open()
{
    if (IsOpen())
        throw SdkError(ErrPortOpen, QStringLiteral("The port is already open"));
    // Zero would mean "hang up" to the terminal driver rather than a speed.
    if (m_baudRate <= 0)
        throw SdkError(ErrInvalidArgument,
            QStringLiteral("The baud rate must be a positive number, not %1").arg(m_baudRate));
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(m_portName);
    // The modem lines are left alone: setting DTR/RTS fails on a pseudo-terminal.
    if (!port->setBaudRate(m_baudRate) || !port->setDataBits(QSerialPort::Data8)
        || !port->setParity(QSerialPort::NoParity) || !port->setStopBits(QSerialPort::OneStop)
        || !port->setFlowControl(QSerialPort::NoFlowControl)) {
        throw SdkError(ErrPortOpen, port->errorString());
    }
    if (!port->open(QIODevice::ReadWrite))
        throw SdkError(ErrPortOpen, port->errorString());
    m_port = std::move(port);
}

void SerialPort::Close()
{
    if (m_port)
        m_port->close();
    m_port.reset();
}

bool SerialPort::IsOpen() const
{
    return m_port && m_port->isOpen();
}

void SerialPort::writeAll(const QByteArray& bytes)
{
    if (!IsOpen())
        throw SdkError(ErrNotConnected, QStringLiteral("The port is not open"));
    if (m_port->write(bytes) != bytes.size())
        throw SdkError(ErrIo, m_port->errorString());
    // The bytes are on the line only once the driver has sent them at the baud rate; the
    // printer cannot answer before, so the read timeout counts from then (10 bits a byte).
    const qint64 lineMs = m_baudRate > 0 ? bytes.size() * 10000LL / m_baudRate : 0;
    if (m_lineFreeAt.hasExpired())
        m_lineFreeAt = QDeadlineTimer(lineMs);
    else
        m_lineFreeAt = QDeadlineTimer(m_lineFreeAt.remainingTime() + lineMs);
    // At 9600 baud a receipt takes seconds to leave: wait for progress, not completion.
    while (m_port->bytesToWrite() > 0) {
        if (!m_port->waitForBytesWritten(kWriteStallMs)) {
            const auto e = m_port->error();
            const QString text = m_port->errorString();
            m_port->clearError();
            throw SdkError(e == QSerialPort::TimeoutError ? ErrTimeout
                    : e == QSerialPort::ResourceError     ? ErrLinkClosed
                                                          : ErrIo,
                text);
        }
    }
}

QByteArray SerialPort::readSome()
{
    if (!IsOpen())
        throw SdkError(ErrNotConnected, QStringLiteral("The port is not open"));
    if (m_port->bytesAvailable() > 0)
        return m_port->readAll();
    const int timeout = m_readTimeout > 0 ? m_readTimeout : kDefaultReadTimeoutMs;
    if (m_port->waitForReadyRead(int(m_lineFreeAt.remainingTime()) + timeout)) {
        QByteArray got = m_port->readAll();
        if (!got.isEmpty())
            return got;
    }
    const auto e = m_port->error();
    const QString text = m_port->errorString();
    // The error sticks until cleared; without this every later read would seem to fail.
    m_port->clearError();
    switch (e) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
        throw SdkError(ErrTimeout, QStringLiteral("The serial port read timed out"));
    case QSerialPort::ResourceError:
        throw SdkError(ErrLinkClosed, text);
    case QSerialPort::ReadError:
        // A pseudo-terminal whose other end closed reads as end of input, and Qt then reports
        // whatever errno was left over; say what happened instead.
        throw SdkError(ErrLinkClosed,
            QStringLiteral("The serial link was closed at the other end or failed (%1)").arg(text));
    default:
        throw SdkError(ErrIo, text);
    }
}

void SerialPort::discardInput()
{
    if (!IsOpen())
        return;
    m_port->clear(QSerialPort::Input);
    m_port->readAll();
}

bool SerialPort::reopen()
{
    if (m_portName.isEmpty())
        return false;
    // A serial line is not closed by the printer: the same port carries the new handshake.
    if (IsOpen()) {
        discardInput();
        return true;
    }
    Close();
    Open();
    return true;
}

QString SerialPort::describe() const
{
    return QStringLiteral("serial://%1@%2").arg(m_portName).arg(m_baudRate);
}

} // namespace sdk
