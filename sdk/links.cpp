#include "links.h"
#include "logging.h"
#include "sdkerror.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
    // Between tries to reopen a link the printer refused (a printer starting up again).
    constexpr int kReopenPauseMs = 50;
    // Linux gives pseudo-terminal slaves these major device numbers (UNIX98 ptys).
    constexpr unsigned kPtySlaveMajorFirst = 136;
    constexpr unsigned kPtySlaveMajorLast = 143;
    constexpr int kReadChunk = 64 * 1024;
    constexpr int kReadLimit = 16 * kReadChunk;

    QString osText(int err)
    {
        return QString::fromLocal8Bit(std::strerror(err));
    }

    QString closedText()
    {
        return QStringLiteral("The remote host closed the connection");
    }

    QString stalledText()
    {
        return QStringLiteral("Socket operation timed out");
    }

    qint64 changedNs(const struct stat& st)
    {
        return qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    }

    bool isPtySlave(const struct stat& st)
    {
        return S_ISCHR(st.st_mode) && major(st.st_rdev) >= kPtySlaveMajorFirst
            && major(st.st_rdev) <= kPtySlaveMajorLast;
    }

    QString staleLinkText(const QString& name)
    {
        return QStringLiteral("%1 was made for an earlier pseudo-terminal of the number it names, "
                              "or changed while it was opened: its printer is gone, and the number "
                              "may belong to another program now")
            .arg(name);
    }

    int remainingMs(const QDeadlineTimer& deadline)
    {
        return int(std::clamp<qint64>(deadline.remainingTime(), 0, 1 << 30));
    }

    // Waits for events on fd until the deadline; returns poll's revents, 0 on timeout, -1 with
    // errno on failure.
    int waitFor(int fd, short events, const QDeadlineTimer& deadline)
    {
        for (;;) {
            pollfd p { fd, events, 0 };
            const int r = ::poll(&p, 1, remainingMs(deadline));
            if (r < 0 && errno == EINTR)
                continue;
            return r <= 0 ? r : p.revents;
        }
    }

    struct AddrInfoDeleter {
        void operator()(addrinfo* a) const
        {
            if (a)
                ::freeaddrinfo(a);
        }
    };
    using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

    // A name lookup cannot be cancelled: it runs on its own thread, and one that outlives the
    // deadline finishes there and frees what it found.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int status = 0;
        AddrList result;
    };

    // The host's addresses, in the resolver's order. Raises ErrHostNotFound or ErrTimeout.
    AddrList resolve(const QString& host, int port, const QDeadlineTimer& deadline)
    {
        const QByteArray name = host.toUtf8();
        const QByteArray service = QByteArray::number(port);
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (!name.isEmpty()
            && ::getaddrinfo(name.constData(), service.constData(), &hints, &found) == 0)
            return AddrList(found);

        auto lookup = std::make_shared<Lookup>();
        hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
        std::thread([lookup, name, service, hints] {
            addrinfo* result = nullptr;
            const int status = name.isEmpty()
                ? EAI_NONAME
                : ::getaddrinfo(name.constData(), service.constData(), &hints, &result);
            const std::lock_guard lock(lookup->mutex);
            lookup->status = status;
            lookup->result.reset(result);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();

        std::unique_lock lock(lookup->mutex);
        if (!lookup->done.wait_for(lock, std::chrono::milliseconds(remainingMs(deadline)),
                [&] { return lookup->finished; }))
            throw SdkError(ErrTimeout, stalledText());
        if (lookup->status != 0 || !lookup->result)
            throw SdkError(ErrHostNotFound, QStringLiteral("Host not found"));
        return std::move(lookup->result);
    }

    // Connects to one address before the deadline; returns the descriptor, or -1 with errno.
    int connectTo(const addrinfo& a, const QDeadlineTimer& deadline)
    {
        const int fd = ::socket(a.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        int err = 0;
        if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                const int r = waitFor(fd, POLLOUT, deadline);
                if (r == 0) {
                    err = ETIMEDOUT;
                } else if (r < 0) {
                    err = errno;
                } else {
                    socklen_t len = sizeof err;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                        err = errno;
                }
            }
        }
        if (err != 0) {
            ::close(fd);
            errno = err;
            return -1;
        }
        return fd;
    }

} // namespace

// ---- Socket ----

Socket::Socket(SocketType, ProtocolType) { }

Socket::~Socket()
{
    if (m_fd >= 0)
        ::close(m_fd);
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

void Socket::drop()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void Socket::fail(int code, const QString& text)
{
    drop();
    throw SdkError(code, text);
}

void Socket::connectWithin(int timeoutMs)
{
    drop();
    m_opened = false;
    const QDeadlineTimer deadline(timeoutMs);
    const AddrList addresses = resolve(m_host, m_port, deadline);
    // Each address in turn, as the resolver ordered them (localhost may be ::1 first).
    int err = ETIMEDOUT;
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        const int fd = connectTo(*a, deadline);
        if (fd >= 0) {
            // Small request frames must leave at once, not wait for Nagle's algorithm.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            m_fd = fd;
            m_opened = true;
            return;
        }
        err = errno;
        if (deadline.hasExpired())
            break;
    }
    if (err == ETIMEDOUT)
        throw SdkError(ErrTimeout, stalledText());
    throw SdkError(err == ECONNREFUSED ? ErrConnectionRefused : ErrIo, osText(err));
}

bool Socket::reopen()
{
    if (m_port < 0)
        return false;
    // A printer that restarts refuses connections for a moment: try again until one read
    // timeout has passed, never longer.
    QDeadlineTimer deadline(readTimeoutMs());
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

int Socket::readTimeoutMs() const
{
    return m_receiveTimeout > 0 ? m_receiveTimeout : kDefaultReceiveTimeoutMs;
}

void Socket::Disconnect(bool /*reuseSocket: a new connection is always possible*/)
{
    drop();
    m_opened = false;
}

bool Socket::Connected() const
{
    return m_fd >= 0;
}

void Socket::writeAll(const QByteArray& bytes)
{
    if (!Connected())
        throw SdkError(ErrNotConnected, QStringLiteral("The socket is not connected"));
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::send(m_fd, data, size_t(left), MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            left -= n;
            continue;
        }
        const int err = errno;
        if (n < 0 && err == EINTR)
            continue;
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
            // The kernel's buffer is full: wait for room, failing only when nothing moves.
            const int r = waitFor(m_fd, POLLOUT, QDeadlineTimer(kWriteStallMs));
            if (r == 0)
                throw SdkError(ErrTimeout, stalledText());
            if (r < 0)
                fail(ErrIo, osText(errno));
            continue;
        }
        // EPIPE or a reset: the peer had closed before this write.
        if (err == EPIPE || err == ECONNRESET)
            fail(ErrLinkClosed, closedText());
        fail(ErrIo, osText(err));
    }
}

QByteArray Socket::readSome()
{
    if (!m_opened)
        throw SdkError(ErrNotConnected, QStringLiteral("The socket is not connected"));
    if (m_fd < 0)
        throw SdkError(ErrLinkClosed, closedText());

    QDeadlineTimer deadline(readTimeoutMs());
    QByteArray got;
    for (;;) {
        // What the kernel holds now, without waiting; a peer that never stops sending still
        // gets its bytes handed over a bounded piece at a time.
        for (;;) {
            const qsizetype before = got.size();
            got.resize(before + kReadChunk);
            const ssize_t n = ::recv(m_fd, got.data() + before, kReadChunk, MSG_DONTWAIT);
            got.resize(before + std::max<ssize_t>(n, 0));
            if (n == kReadChunk && got.size() < kReadLimit)
                continue;
            if (!got.isEmpty())
                return got;
            if (n == 0)
                fail(ErrLinkClosed, closedText());
            const int err = errno;
            if (err == EINTR)
                continue;
            if (err == EAGAIN || err == EWOULDBLOCK)
                break;
            // EPIPE: the peer had closed before our last write and answered it with a reset.
            if (err == EPIPE)
                fail(ErrLinkClosed, closedText());
            fail(err == ECONNRESET ? ErrConnectionReset : ErrIo, osText(err));
        }
        const int r = waitFor(m_fd, POLLIN, deadline);
        if (r < 0)
            fail(ErrIo, osText(errno));
        if (r == 0)
            throw SdkError(ErrTimeout, QStringLiteral("Network operation timed out"));
    }
}

void Socket::discardInput()
{
    if (m_fd < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            drop(); // closed or failed: the next read says so
        return;
    }
}

QString Socket::describe() const
{
    if (!m_opened)
        return QStringLiteral("tcp (not connected)");
    return QStringLiteral("tcp://%1:%2").arg(m_host).arg(m_port);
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
    // Judged by what was opened, after the open: a dead printer's link leads nowhere until its
    // pseudo-terminal's number goes to another program, which may happen while this one opens.
    const Identity identity = identify(m_portName);
    struct stat opened { };
    if (::fstat(int(port->handle()), &opened) != 0) {
        const int err = errno;
        port->close();
        throw SdkError(ErrPortOpen, osText(err));
    }
    if (isPtySlave(opened)
        && (identity.staleLink() || identity.target != opened.st_rdev
            || identity.targetChangedNs != changedNs(opened))) {
        port->close();
        throw SdkError(ErrPortOpen, staleLinkText(m_portName));
    }
    if (identity.pty)
        qCDebug(lcSdk).noquote() << "opened" << m_portName << "pseudo-terminal"
                                 << major(identity.target) << minor(identity.target) << "made at"
                                 << identity.targetChangedNs << "link made at"
                                 << identity.linkChangedNs;
    m_port = std::move(port);
    m_identity = identity;
    m_failed = false;
}

SerialPort::Identity SerialPort::identify(const QString& name)
{
    Identity id;
    const QByteArray path = QFile::encodeName(name);
    struct stat st { };
    if (::lstat(path.constData(), &st) != 0)
        return id;
    id.known = true;
    id.symlink = S_ISLNK(st.st_mode);
    if (id.symlink) {
        id.linkDevice = st.st_dev;
        id.linkInode = st.st_ino;
        // A replaced link may get the freed inode back; its change time still differs.
        id.linkChangedNs = changedNs(st);
        if (::stat(path.constData(), &st) != 0)
            return id;
    }
    id.pty = isPtySlave(st);
    id.target = st.st_rdev;
    id.targetChangedNs = changedNs(st);
    return id;
}

void SerialPort::failLine(int code, const QString& text)
{
    m_failed = true;
    throw SdkError(code, text);
}

bool SerialPort::hungUp() const
{
    if (!IsOpen())
        return true;
    pollfd p { int(m_port->handle()), POLLIN, 0 };
    int r;
    do
        r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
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
        failLine(ErrIo, m_port->errorString());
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
            if (e == QSerialPort::TimeoutError)
                throw SdkError(ErrTimeout, text);
            failLine(e == QSerialPort::ResourceError ? ErrLinkClosed : ErrIo, text);
        }
    }
}

QByteArray SerialPort::readSome()
{
    if (!IsOpen())
        throw SdkError(ErrNotConnected, QStringLiteral("The port is not open"));
    if (m_port->bytesAvailable() > 0)
        return m_port->readAll();
    const int timeout = readTimeoutMs();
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
        failLine(ErrLinkClosed, text);
    case QSerialPort::ReadError:
        // A pseudo-terminal whose other end closed reads as end of input, and Qt then reports
        // whatever errno was left over; say what happened instead.
        failLine(ErrLinkClosed,
            QStringLiteral("The serial link was closed at the other end or failed (%1)").arg(text));
    default:
        failLine(ErrIo, text);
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
    // A live line is kept: the printer never closes it, and closing it could drop the modem
    // lines. Only its stale input goes.
    if (IsOpen() && !m_failed && !hungUp()) {
        discardInput();
        return true;
    }
    // The device hung up or failed (a printer restarted, a cable pulled): open its name again,
    // as a socket reconnects, for up to one read timeout while it is not there yet.
    const Identity gone = m_identity;
    Close();
    const SdkError goneError(
        ErrLinkClosed, QStringLiteral("The serial link hung up and its pseudo-terminal is gone"));
    // A pseudo-terminal's number goes to the next one opened anywhere, maybe another program's:
    // only a link the printer has replaced since leads back to it.
    if (gone.known && gone.pty && !gone.symlink)
        throw goneError;
    QDeadlineTimer deadline(readTimeoutMs());
    for (;;) {
        std::optional<SdkError> last;
        if (gone.known && gone.pty && identify(m_portName).sameLink(gone)) {
            last = goneError;
        } else {
            try {
                Open();
                return true;
            } catch (const SdkError& e) {
                last = e;
            }
        }
        if (deadline.remainingTime() <= kReopenPauseMs)
            throw *last;
        QThread::msleep(kReopenPauseMs);
    }
}

int SerialPort::readTimeoutMs() const
{
    return m_readTimeout > 0 ? m_readTimeout : kDefaultReadTimeoutMs;
}

QString SerialPort::describe() const
{
    return QStringLiteral("serial://%1@%2").arg(m_portName).arg(m_baudRate);
}

} // namespace sdk
