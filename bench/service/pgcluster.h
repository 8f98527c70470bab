#pragma once
// A PostgreSQL cluster of a benchmark's own on loopback, the recipe of tests/support/pgserver.h,
// made to be stopped on every path a benchmark can take, an interrupted start among them.
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace benchsupport {

class PgCluster {
public:
    PgCluster();
    // Stops the server whenever its pid file says it runs.
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // initdb (password logins only), then pg_ctl start on a free loopback port.
    bool start(QString* error);
    // pg_ctl stop (fast); when that fails, an immediate shutdown by the pid in the pid file.
    bool stop(QString* error = nullptr);
    int port() const { return m_port; }
    QString user() const { return QStringLiteral("nivra_bench"); }
    QString password() const { return QStringLiteral("merkez-Bench-2027"); }
    QString database() const { return QStringLiteral("postgres"); }
    // The end of the server's log, for a failure's message.
    QString log() const;

private:
    bool run(const QStringList& command, QString* output);
    QString pidFile() const { return m_data + QStringLiteral("/postmaster.pid"); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_bin;
    QString m_data;
    int m_port = 0;
};

} // namespace benchsupport
