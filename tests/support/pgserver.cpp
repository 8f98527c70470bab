/*
 * Runs a throwaway PostgreSQL cluster by driving the installed initdb and pg_ctl as child
 * processes. Both go through run(), which switches to the postgres account when the caller is
 * root, so the folder and password file are handed to that account before use. start() makes the
 * cluster once, and the pid file in its data folder then tells start() and stop() whether a server
 * is there. Folder, data and port outlive a stop, so a later start() resumes the same cluster.
 */
#include "pgserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

    bool asRoot()
    {
        return ::geteuid() == 0;
    }

    // Hands a path to the postgres account (as root only).
    void giveToPostgres(const QString& path)
    {
        if (!asRoot())
            return;
        if (const passwd* pw = ::getpwnam("postgres"))
            [[maybe_unused]] const int rc
                = ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid);
    }

    // Port 0 lets the system pick an unused port; the socket closes on return, which leaves the
    // number for the server to bind. 0 means listening failed.
    int freePort()
    {
        QTcpServer s;
        if (!s.listen(QHostAddress::LocalHost, 0))
            return 0;
        return s.serverPort();
    }

    // Signal 0 delivers nothing and only tests for existence. EPERM still means the process
    // exists, under another account. Zero and negative pids would address process groups, hence
    // the first test.
    bool alive(pid_t pid)
    {
        return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
    }

} // namespace

QString PgServer::binDir()
{
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Walked backwards through the name order, so of 15 and 16, 16 is tried first; a folder
    // without initdb is passed over.
    for (auto it = versions.crbegin(); it != versions.crend(); ++it)
        if (QFile::exists(root.filePath(*it + QStringLiteral("/bin/initdb"))))
            return root.filePath(*it + QStringLiteral("/bin"));
    return {};
}

PgServer::PgServer(bool fsync)
    : m_fsync(fsync)
{
}

PgServer::~PgServer()
{
    // Must happen here: the members go after this body, and m_dir deletes the folder the server
    // works in.
    stop();
}

bool PgServer::run(const QStringList& command, QString* output)
{
    QStringList args = command;
    QString program = args.takeFirst();
    if (asRoot()) {
        // Prepending builds the line from its end: runuser -u postgres -- program args. The "--"
        // keeps runuser from taking options such as -D as its own.
        args.prepend(program);
        args.prepend(QStringLiteral("--"));
        args.prepend(QStringLiteral("postgres"));
        args.prepend(QStringLiteral("-u"));
        program = QStringLiteral("runuser");
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Needs m_dir set. The caller's current folder may be closed to the postgres account; this one
    // is not.
    p.setWorkingDirectory(m_dir->path());
    // A session of its own: a Ctrl-C reaches the caller only, which then stops the server itself,
    // instead of killing pg_ctl between forking the server and reporting it.
    p.setChildProcessModifier([] { ::setsid(); });
    p.start(program, args);
    // Two minutes outlasts the 60 seconds given to pg_ctl, so pg_ctl gives up first and its
    // message is kept.
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit
        && p.exitCode() == 0;
    *output = QString::fromLocal8Bit(p.readAll());
    if (!ok && output->isEmpty())
        *output = p.errorString();
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
    }
    return ok;
}

bool PgServer::start(QString* error)
{
    // Before the first cluster m_data is empty and pidFile() would point at the root folder.
    if (!m_data.isEmpty() && QFile::exists(pidFile()))
        return true;
    const QString bin = binDir();
    if (bin.isEmpty()) {
        *error = QStringLiteral("PostgreSQL is not installed (scripts/setup installs it)");
        return false;
    }
    QString out;
    // Set only once initdb succeeds, so after a failure the next call begins again in a new
    // folder, and replacing m_dir removes the old one.
    if (!m_made) {
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/nivra-pg-XXXXXX"));
        if (!m_dir->isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        ::chmod(QFile::encodeName(m_dir->path()).constData(), 0700);
        giveToPostgres(m_dir->path());
        m_data = m_dir->path() + QStringLiteral("/data");
        const QString pwfile = m_dir->path() + QStringLiteral("/pw");
        {
            // The inner scope closes the file, so the password is on disk before initdb reads it.
            QFile f(pwfile);
            if (!f.open(QIODevice::WriteOnly)) {
                *error = QStringLiteral("cannot write %1").arg(pwfile);
                return false;
            }
            f.write(password().toUtf8() + '\n');
        }
        giveToPostgres(pwfile);
        // Password logins only, so the service's password really travels and is checked.
        if (!run({ bin + QStringLiteral("/initdb"), QStringLiteral("-D"), m_data,
                     QStringLiteral("-U"), user(), QStringLiteral("--pwfile=") + pwfile,
                     QStringLiteral("-A"), QStringLiteral("scram-sha-256"), QStringLiteral("-E"),
                     QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                     QStringLiteral("--no-sync") },
                &out)) {
            *error = QStringLiteral("initdb failed: ") + out;
            return false;
        }
        QFile::remove(pwfile);
        m_made = true;
        m_port = freePort();
    }
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=%3")
                                .arg(m_port)
                                .arg(m_dir->path(), m_fsync ? QStringLiteral("on") : QStringLiteral("off"));
    if (!run({ bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_data, QStringLiteral("-o"),
                 options, QStringLiteral("-l"), m_dir->path() + QStringLiteral("/log"),
                 QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                 QStringLiteral("start") },
            &out)) {
        *error = QStringLiteral("pg_ctl start failed: %1\n%2").arg(out, log());
        return false;
    }
    return true;
}

bool PgServer::stop(QString* error)
{
    // The pid file, not a flag of ours: a start that failed half-way may have left a server.
    if (m_data.isEmpty() || !QFile::exists(pidFile()))
        return true;
    QString out;
    if (run({ binDir() + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_data,
                QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("stop") },
            &out)
        && !QFile::exists(pidFile()))
        return true;
    // pg_ctl could not: its first line is the server's pid; SIGQUIT is an immediate shutdown.
    QFile f(pidFile());
    // An unreadable pid file gives 0: no signal is sent, and alive(0) is false, so the result is
    // true.
    const pid_t pid = f.open(QIODevice::ReadOnly) ? pid_t(f.readLine().trimmed().toLong()) : 0;
    if (pid > 0) {
        ::kill(pid, SIGQUIT);
        const QDeadlineTimer deadline(20000);
        while (alive(pid) && !deadline.hasExpired())
            QThread::msleep(50); // not our child: nothing to wait on but its pid
        if (alive(pid))
            ::kill(pid, SIGKILL);
    }
    // Filled in even when the signals ended the server; the return value alone tells whether it is
    // gone.
    if (error)
        *error = QStringLiteral("pg_ctl stop failed: ") + out;
    return !alive(pid);
}

QSqlDatabase PgServer::connect(const QString& name) const
{
    // Reusing a name replaces the earlier connection, so connections held together need different
    // names.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(m_port);
    db.setDatabaseName(database());
    db.setUserName(user());
    db.setPassword(password());
    db.open();
    return db;
}

QString PgServer::log() const
{
    if (!m_dir)
        return {};
    QFile f(m_dir->path() + QStringLiteral("/log"));
    // Only the last 4000 bytes, to keep a failure message short.
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll().right(4000)) : QString();
}

} // namespace testsupport
