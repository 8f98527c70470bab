#pragma once
// The data access layer under the data module: a connection over QtSql's ODBC driver and
// FreeTDS, the queries bound to it, the wait cursor and the SQL Server driver link.
#include "connectionstring.h"
#include "scrub.h"

#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace database {

// Shows the hourglass while the layer works. Provider "Forms" shows it (only when a
// QGuiApplication runs, and only on its thread); any other provider shows nothing.
class WaitCursor : public QObject {
    Q_OBJECT
public:
    explicit WaitCursor(QObject* parent = nullptr);

    QString Provider() const { return m_provider; }
    void setProvider(const QString& provider) { m_provider = provider; }

    // Sets the override cursor for its lifetime when `provider` shows one; null shows nothing.
    class Scope {
    public:
        explicit Scope(const WaitCursor* provider);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool m_shown = false;
    };

private:
    QString m_provider = QStringLiteral("Forms");
};

// Makes the SQL Server driver ("DriverID=MSSQL") available to connections, naming the ODBC
// driver that serves it.
class DriverLink : public QObject {
    Q_OBJECT
public:
    explicit DriverLink(QObject* parent = nullptr);

    QString DriverID() const { return QStringLiteral("MSSQL"); }
    // FreeTDS by default (see freeTdsDriver()).
    QString OdbcDriver() const { return m_odbcDriver; }
    void setOdbcDriver(const QString& driver) { m_odbcDriver = driver; }

private:
    QString m_odbcDriver;
};

// Recorded with the connection; ODBC's own default (every statement committed) already is
// what automatic start plus automatic commit means.
struct TransactionOptions {
    bool autoStart = true;
    bool autoCommit = true;
};

class Query;


// A connection to SQL Server through QODBC, under its own unique QSqlDatabase name.
class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    // "Name=Value" lines, names compared without regard to case.
    QStringList& Params() { return m_params; }
    const QStringList& Params() const { return m_params; }

    // Runs at every opening, before the parameters are read; may change them.
    void setBeforeConnect(std::function<void(QObject* Sender)> handler);
    void setDriverLink(const DriverLink* link) { m_driverLink = link; }
    void setWaitCursor(const WaitCursor* cursor) { m_waitCursor = cursor; }
    const WaitCursor* waitCursor() const { return m_waitCursor; }

    TransactionOptions& TxOptions() { return m_txOptions; }
    const TransactionOptions& TxOptions() const { return m_txOptions; }

    int LoginTimeout() const { return m_loginTimeout; }
    void setLoginTimeout(int seconds) { m_loginTimeout = seconds; }

    // Opens when closed: runs the before-connect handler, builds the connection string and
    // connects. Raises DatabaseError with the driver's own text (the password removed).
    void Open();
    // Closes the queries first, then the connection. Closing a closed one does nothing.
    void Close();
    bool Connected() const;

    // The open QSqlDatabase, for queries; invalid (and invalid to use) before the first Open().
    QSqlDatabase database() const { return m_db; }
    QString connectionName() const { return m_name; }

    // `text` without the current password, for error texts (see withoutPassword()).
    QString scrubbed(const QString& text) const;

signals:
    // Emitted by Close() before the connection goes, so that queries let go of it.
    void closing();

private:
    QString m_name;
    QSqlDatabase m_db;
    QStringList m_params;
    std::function<void(QObject*)> m_beforeConnect;
    QPointer<const DriverLink> m_driverLink;
    QPointer<const WaitCursor> m_waitCursor;
    TransactionOptions m_txOptions;
    int m_loginTimeout = DefaultLoginTimeoutSeconds;
};

// A query with an SQL text, bound to a connection. Opening it opens the connection first.
class Query : public QObject {
    Q_OBJECT
public:
    explicit Query(Connection* connection, QObject* parent = nullptr);
    ~Query() override;

    Connection* connection() const { return m_connection; }

    QString SQL() const { return m_sql; }
    void setSQL(const QString& sql) { m_sql = sql; }

    // Runs the SQL for its rows; ExecSQL for statements without rows. Both open the connection
    // when closed and raise DatabaseError on failure.
    void Open();
    void ExecSQL();
    void Close();
    bool Active() const { return m_query.has_value(); }

    // The rows of an open query, positioned before the first; null when closed.
    QSqlQuery* rows() { return m_query ? &*m_query : nullptr; }

private:
    void run();

    QPointer<Connection> m_connection;
    QString m_sql;
    std::optional<QSqlQuery> m_query;
};

} // namespace database
