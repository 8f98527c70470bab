#include "connection.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QSqlError>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <vector>

namespace database {

namespace {

    QString uniqueConnectionName()
    {
        // Atomic, so connections made on different threads still get different names; addDatabase
        // with a name already in use would replace that other connection.
        static std::atomic<quint64> next { 0 };
        return QStringLiteral("nivra-database-%1").arg(next.fetch_add(1));
    }

} // namespace

WaitCursor::WaitCursor(QObject* parent)
    : QObject(parent)
{
}

WaitCursor::Scope::Scope(const WaitCursor* provider)
{
    if (!provider || provider->Provider() != QLatin1StringView("Forms"))
        return;
    // A console program or a worker thread has no cursor to change.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    m_shown = true;
}

WaitCursor::Scope::~Scope()
{
    if (m_shown)
        QGuiApplication::restoreOverrideCursor();
}

DriverLink::DriverLink(QObject* parent)
    : QObject(parent)
    , m_odbcDriver(freeTdsDriver())
{
}

Connection::Connection(QObject* parent)
    : QObject(parent)
    , m_name(uniqueConnectionName())
{
}

Connection::~Connection()
{
    Close();
    if (!m_db.isValid())
        return;
    // removeDatabase expects that no QSqlDatabase copy still refers to the name, so the member
    // lets go of it first.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

void Connection::setBeforeConnect(std::function<void(QObject*)> handler)
{
    m_beforeConnect = std::move(handler);
}

void Connection::Open()
{
    // An open connection returns before the handler runs, so changed parameters take effect only
    // at the next opening after a Close.
    if (Connected())
        return;
    WaitCursor::Scope cursor(m_waitCursor);
    if (m_beforeConnect)
        m_beforeConnect(this);

    const QString driverId = paramValue(m_params, QStringLiteral("DriverID"));
    if (!m_driverLink || driverId.compare(m_driverLink->DriverID(), Qt::CaseInsensitive) != 0) {
        throw DatabaseError(
            QStringLiteral("No driver is linked for DriverID \"%1\"").arg(scrubbed(driverId)));
    }
    const QString connectionString = odbcConnectionString(m_params, m_driverLink->OdbcDriver());
    // The ODBC plugin and the driver manager are loaded on the first open, not when the window
    // starts: most sessions never touch the database.
    if (!m_db.isValid())
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
    m_db.setDatabaseName(connectionString);
    m_db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(m_loginTimeout));
    // The result is kept rather than tested at once, so that the name is cleared after a failed
    // login too.
    const bool ok = m_db.open();
    // The string holds the password; keep it out of anything that later prints the database.
    m_db.setDatabaseName(QString());
    if (!ok)
        throw DatabaseError(scrubbed(m_db.lastError().text()));
}

void Connection::Close()
{
    emit closing();
    if (m_db.isOpen())
        m_db.close();
}

bool Connection::Connected() const
{
    return m_db.isOpen();
}

QString Connection::scrubbed(const QString& text) const
{
    return withoutPassword(text, paramValue(m_params, QStringLiteral("password")));
}

Query::Query(Connection* connection, QObject* parent)
    : QObject(parent)
    , m_connection(connection)
{
    if (connection)
        QObject::connect(connection, &Connection::closing, this, &Query::Close);
}

Query::~Query()
{
    Close();
}

void Query::Open()
{
    Close();
    run();
}

void Query::ExecSQL()
{
    Close();
    run();
    // The result is dropped at once, so Active() is false after ExecSQL.
    m_query.reset();
}

void Query::Close()
{
    m_query.reset();
}

void Query::run()
{
    if (!m_connection)
        throw DatabaseError(QStringLiteral("The query has no connection"));
    if (!m_connection->Connected())
        m_connection->Open();
    WaitCursor::Scope cursor(m_connection->waitCursor());
    QSqlQuery query(m_connection->database());
    if (!query.exec(m_sql))
        throw DatabaseError(m_connection->scrubbed(query.lastError().text()));
    // Stored only after exec succeeded: a failed run leaves the query closed.
    m_query.emplace(std::move(query));
}

} // namespace database
