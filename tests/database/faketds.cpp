/*
 * Plays the server side of a TDS login for a single loopback connection, on a background thread
 * started by the constructor. Control runs from run(), which accepts the client, through
 * serveLogin(), which reads whole messages, decodes the login fields into m_login and may send a
 * refusal. A byte written to the stop pipe ends each wait early, so finish() belongs after the
 * client's attempt has returned. m_login is written by the thread and read only after the join,
 * which is why it has no lock.
 */
#include "faketds.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bounds every wait so that a broken client fails the test instead of hanging it.
constexpr int WaitMs = 30000;

// True only if fd has data or has hung up and no stop was signalled; a stop wins even over data
// already waiting. Timeouts and poll errors count as false.
bool waitReadable(int fd, int stopFd)
{
    pollfd fds[2] = { { fd, POLLIN, 0 }, { stopFd, POLLIN, 0 } };
    if (poll(fds, 2, WaitMs) <= 0)
        return false;
    return (fds[1].revents & POLLIN) == 0;
}

bool readExact(int fd, int stopFd, char* out, qsizetype n)
{
    while (n > 0) {
        if (!waitReadable(fd, stopFd))
            return false;
        // TCP may deliver fewer bytes than asked for, so the loop continues with the remainder;
        // zero means the peer closed.
        const ssize_t got = recv(fd, out, size_t(n), 0);
        if (got <= 0)
            return false;
        out += got;
        n -= got;
    }
    return true;
}

// One TDS message: the payloads of its packets up to the one marked end-of-message.
bool readMessage(int fd, int stopFd, char& type, QByteArray& payload)
{
    payload.clear();
    for (;;) {
        char header[8];
        if (!readExact(fd, stopFd, header, 8))
            return false;
        type = header[0];
        // The big-endian length counts the 8 header bytes: 0x01 0x00 is 256, leaving 248 of
        // payload. The quint8 casts prevent sign extension.
        const int length = (quint8(header[2]) << 8) | quint8(header[3]);
        if (length < 8)
            return false;
        QByteArray part(length - 8, '\0');
        if (!readExact(fd, stopFd, part.data(), part.size()))
            return false;
        payload += part;
        if (header[1] & 0x01)
            return true;
    }
}

quint16 be16(const QByteArray& b, qsizetype at)
{
    return quint16((quint8(b.at(at)) << 8) | quint8(b.at(at + 1)));
}

void putLe16(QByteArray& b, quint16 v)
{
    b += char(v & 0xFF);
    b += char(v >> 8);
}

void putLe32(QByteArray& b, quint32 v)
{
    putLe16(b, quint16(v & 0xFFFF));
    putLe16(b, quint16(v >> 16));
}

// The reply to a refused LOGIN7: an ERROR token (login failed, 18456, class 14) carrying
// `text`, then DONE with the error bit, cut into packets of at most 4096 bytes.
QByteArray refusalMessage(const QString& text)
{
    QByteArray error;
    putLe32(error, 18456);
    error += char(1); // state
    error += char(14); // class
    // Counted in UTF-16 units, so an embedded NUL is sent like any other character. The whole
    // token takes 14 + 2 * units bytes and must fit 16 bits, which limits the text to 32760 units.
    putLe16(error, quint16(text.size()));
    for (const QChar c : text)
        putLe16(error, c.unicode());
    error += char(0); // server name
    error += char(0); // procedure name
    putLe32(error, 1); // line
    QByteArray tokens;
    tokens += char(0xAA);
    putLe16(tokens, quint16(error.size()));
    tokens += error;
    tokens += char(0xFD);
    putLe16(tokens, 0x0002); // DONE_ERROR
    putLe16(tokens, 0);
    putLe32(tokens, 0);
    putLe32(tokens, 0);

    QByteArray out;
    constexpr qsizetype MaxBody = 4096 - 8;
    for (qsizetype at = 0; at < tokens.size(); at += MaxBody) {
        const QByteArray body = tokens.mid(at, MaxBody);
        // 5000 token bytes become packets of 4096 and 920 bytes; exactly 4088 fit in one, with no
        // empty packet after it.
        const bool last = at + MaxBody >= tokens.size();
        const quint16 length = quint16(body.size() + 8);
        out += char(0x04);
        out += char(last ? 0x01 : 0x00);
        out += char(length >> 8);
        out += char(length & 0xFF);
        out += QByteArray::fromHex("00000100");
        out += body;
    }
    return out;
}

quint16 le16(const QByteArray& b, qsizetype at)
{
    return quint16(quint8(b.at(at)) | (quint8(b.at(at + 1)) << 8));
}

// Field `index` of LOGIN7's offset/length table: UTF-16LE text, `index` 2 (the password)
// scrambled by nibble swap and XOR 0xA5.
QString loginField(const QByteArray& login, int index)
{
    // Each entry is a 2-byte offset from the payload's start and a 2-byte character count, so
    // index 2 sits at byte 44.
    const qsizetype slot = 36 + 4 * index;
    if (login.size() < slot + 4)
        return {};
    const qsizetype offset = le16(login, slot);
    const qsizetype chars = le16(login, slot + 2);
    QByteArray bytes = login.mid(offset, chars * 2);
    if (index == 2) {
        for (char& c : bytes) {
            // Undoes the client's steps in reverse order: 'a' (0x61) arrives as 0xB3, XOR gives
            // 0x16, and the swap restores 0x61.
            const quint8 x = quint8(c) ^ 0xA5;
            c = char(quint8((x << 4) | (x >> 4)));
        }
    }
    return QString::fromUtf16(
        reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

} // namespace

FakeTdsServer::FakeTdsServer(Mode mode, const QString& refusal)
    : m_mode(mode)
    , m_refusal(refusal)
{
    if (pipe(m_stopPipe) != 0)
        throw std::runtime_error("pipe");
    m_listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname() then reports.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || listen(m_listenFd, 1) != 0
        || getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on loopback");
    m_port = ntohs(addr.sin_port);
    // Started last, because run() uses the descriptors set up above.
    m_thread = std::thread([this] { run(); });
}

FakeTdsServer::~FakeTdsServer()
{
    // The thread must be joined before the descriptors it polls are closed.
    finish();
    close(m_listenFd);
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
}

FakeTdsServer::Login FakeTdsServer::finish()
{
    if (m_thread.joinable()) {
        const char stop = 's';
        // Nothing reads this byte, so the pipe stays readable and every later wait stops too. A
        // second finish() skips this block and returns the same record.
        [[maybe_unused]] const ssize_t written = write(m_stopPipe[1], &stop, 1);
        m_thread.join();
    }
    return m_login;
}

void FakeTdsServer::run()
{
    if (!waitReadable(m_listenFd, m_stopPipe[0]))
        return;
    const int fd = accept(m_listenFd, nullptr, nullptr);
    if (fd < 0)
        return;
    if (m_mode != Mode::Silent) {
        serveLogin(fd);
    } else {
        // Say nothing; hold the line until the test is done.
        pollfd stop { m_stopPipe[0], POLLIN, 0 };
        poll(&stop, 1, WaitMs);
    }
    close(fd);
}

void FakeTdsServer::serveLogin(int fd)
{
    char type = 0;
    QByteArray prelogin;
    if (!readMessage(fd, m_stopPipe[0], type, prelogin) || type != 0x12)
        return;
    // Option table: token, offset, length (big-endian) until 0xFF; MARS is token 4.
    for (qsizetype i = 0; i + 5 <= prelogin.size() && quint8(prelogin.at(i)) != 0xFF; i += 5) {
        const quint16 offset = be16(prelogin, i + 1);
        if (prelogin.at(i) == 0x04 && be16(prelogin, i + 3) >= 1 && offset < prelogin.size())
            m_login.marsRequested = prelogin.at(offset) == 0x01;
    }
    // VERSION (6 bytes) and ENCRYPTION = not supported.
    const QByteArray reply = QByteArray::fromHex("0401001a00000100"
                                                 "00000b0006"
                                                 "0100110001"
                                                 "ff"
                                                 "100000000000"
                                                 "02");
    // The 26 bytes are the header (8), two option entries (10), the terminator (1), the version
    // (6) at offset 11 and the encryption byte at 17. MSG_NOSIGNAL turns a vanished client into an
    // error return instead of a SIGPIPE that would kill the test process.
    if (send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL) != reply.size())
        return;
    QByteArray login;
    if (!readMessage(fd, m_stopPipe[0], type, login) || type != 0x10)
        return;
    m_login.received = true;
    m_login.user = loginField(login, 1);
    m_login.password = loginField(login, 2);
    m_login.server = loginField(login, 4);
    m_login.database = loginField(login, 8);
    if (m_mode == Mode::Refuse) {
        const QByteArray refusal = refusalMessage(m_refusal);
        [[maybe_unused]] const ssize_t sent
            = send(fd, refusal.constData(), size_t(refusal.size()), MSG_NOSIGNAL);
        // Let the client read the refusal and hang up first.
        char drain[256];
        // Closing a socket with unread input can reset the connection and lose the refusal, so
        // input is discarded until the client closes, a stop arrives or the wait expires.
        while (waitReadable(fd, m_stopPipe[0]) && recv(fd, drain, sizeof drain, 0) > 0) { }
    }
}
