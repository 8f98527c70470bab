#include "pty.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace emulator {

namespace {
    constexpr int kPumpMs = 2;
    constexpr int kWakeMs = 20;
    constexpr qsizetype kChunk = 4096;
}

PtyPort::PtyPort(QObject* parent)
    : QObject(parent)
{
}

PtyPort::~PtyPort()
{
    close();
}

bool PtyPort::open(int baud, const QString& linkPath, QString* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("pty: %1: %2")
                         .arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        close();
        return false;
    };
    m_baud = baud;
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0)
        return fail("posix_openpt");
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail("unlockpt");
    char name[256] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        return fail("ptsname");
    m_path = QString::fromLocal8Bit(name);
    // Raw on the slave side: no echo, no line editing, no CR/LF translation. The settings stay
    // with the pty while the master is open.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return fail("open slave");
    termios t {};
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ::close(slave);
    if (!linkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(linkPath);
        // Only a symlink (one a previous run left behind) is replaced; a file or folder of the
        // user's at that path is never deleted.
        struct stat st { };
        if (::lstat(link.constData(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                errno = EEXIST;
                return fail("link path exists and is not a symbolic link");
            }
            ::unlink(link.constData());
        }
        if (::symlink(name, link.constData()) != 0)
            return fail("symlink");
        m_link = linkPath;
    }
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PtyPort::onReadable);
    m_pump = new QTimer(this);
    m_pump->setInterval(kPumpMs);
    connect(m_pump, &QTimer::timeout, this, &PtyPort::pump);
    m_wake = new QTimer(this);
    m_wake->setInterval(kWakeMs);
    connect(m_wake, &QTimer::timeout, this, [this] {
        m_wake->stop();
        if (m_notifier)
            m_notifier->setEnabled(true);
    });
    return true;
}

void PtyPort::close()
{
    delete m_notifier;
    m_notifier = nullptr;
    delete m_pump;
    m_pump = nullptr;
    delete m_wake;
    m_wake = nullptr;
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
    if (!m_link.isEmpty()) {
        // Removed only while it still points at this pty: another printer may have taken it.
        const QByteArray link = QFile::encodeName(m_link);
        char target[256] = {};
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QString::fromLocal8Bit(target, n) == m_path)
            ::unlink(link.constData());
    }
    m_link.clear();
}

qint64 PtyPort::budget(const QElapsedTimer& clock, qint64 done) const
{
    // Bytes the line could have carried since the clock started, less those already moved.
    return clock.nsecsElapsed() / 1000 * m_baud / 10 / 1'000'000 + 1 - done;
}

void PtyPort::onReadable()
{
    char buf[kChunk];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            m_hungUp = false;
            if (m_baud <= 0) {
                emit received(QByteArray(buf, n));
            } else {
                if (m_in.isEmpty()) {
                    m_inClock.start();
                    m_inDone = 0;
                }
                m_in.append(buf, n);
                m_pump->start();
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // EIO: no terminal has the slave open. Poll until one does instead of spinning.
        m_notifier->setEnabled(false);
        m_wake->start();
        if (!m_hungUp) {
            m_hungUp = true;
            m_out.clear();
            emit hangup();
        }
        return;
    }
}

void PtyPort::write(const QByteArray& bytes)
{
    if (m_master < 0 || bytes.isEmpty())
        return;
    // Nobody reads the line: what it would have carried is lost, as on a real serial cable.
    if (m_out.size() + bytes.size() > m_maxPending)
        m_out.clear();
    if (m_out.isEmpty()) {
        m_outClock.start();
        m_outDone = 0;
    }
    m_out.append(bytes);
    pump();
}

void PtyPort::pump()
{
    if (m_master < 0)
        return;
    if (!m_in.isEmpty()) {
        const qint64 n = std::min<qint64>(budget(m_inClock, m_inDone), m_in.size());
        if (n > 0) {
            const QByteArray part = m_in.left(n);
            m_in.remove(0, n);
            m_inDone += n;
            emit received(part);
        }
    }
    while (!m_out.isEmpty()) {
        qint64 n = m_out.size();
        if (m_baud > 0)
            n = std::min<qint64>(n, budget(m_outClock, m_outDone));
        if (n <= 0)
            break;
        const ssize_t w = ::write(m_master, m_out.constData(), size_t(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EIO) {
            m_out.clear(); // nobody holds the other end
            break;
        }
        if (w <= 0)
            break; // the terminal is not reading: try again on the next tick
        m_out.remove(0, w);
        m_outDone += w;
    }
    if (m_in.isEmpty() && m_out.isEmpty())
        m_pump->stop();
    else if (!m_pump->isActive())
        m_pump->start();
}

} // namespace emulator
