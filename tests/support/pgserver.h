#pragma once
// A PostgreSQL server of a test's own: initdb into a temporary folder, pg_ctl on a loopback port,
// stopped on every path. As root it runs as the package's unprivileged "postgres" account (the
// server refuses to run as root); otherwise as the test's own user.
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

class PgServer {
public:
    // fsync off for tests (the cluster is thrown away); a benchmark keeps it on, since the
    // centre's side is part of what it measures.
    explicit PgServer(bool fsync = false);
    // Stops the server if it runs.
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Makes the cluster (first call only) with `user` and `password` (password logins only),
    // then starts the server on a free loopback port (the same port on a restart).
    bool start(QString* error);
    // pg_ctl stop (fast): connections are cut, the server's pid file is gone afterwards. When
    // pg_ctl cannot, an immediate shutdown by the pid in the pid file.
    bool stop(QString* error = nullptr);
    int port() const { return m_port; }
    QString user() const { return QStringLiteral("nivra_central"); }
    QString password() const { return QStringLiteral("kasa-Merkez-2027"); }
    QString database() const { return QStringLiteral("postgres"); }
    // A QPSQL connection to it under `name`, as the service's user, opened (check isOpen());
    // QSqlDatabase::removeDatabase(name) when done.
    QSqlDatabase connect(const QString& name) const;
    // The server's log, for a failure's message.
    QString log() const;
    // Where the binaries are; empty when postgresql is not installed.
    static QString binDir();

private:
    bool run(const QStringList& command, QString* output);
    QString pidFile() const { return m_data + QStringLiteral("/postmaster.pid"); }

    bool m_fsync = false;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_data;
    int m_port = 0;
    bool m_made = false;
};

} // namespace testsupport
