/*
 * Wires the database objects together and supplies the connection's parameters from the settings.
 * The connection calls back into the module each time it opens, and the handler then fills in the
 * lines that the connection reads right afterwards. The module owns all the objects as QObject
 * children but deletes the queries and the connection itself, to fix their order.
 */
#include "mainDM.h"

#include "settings/keys.h"
#include "settings/svTools.h"

TDM* DM = nullptr;

TDM::TDM(QObject* parent)
    : QObject(parent)
    , conn(new database::Connection(this))
    , adWC(new database::WaitCursor(this))
    , adMSSQL(new database::DriverLink(this))
    , tempQ(new database::Query(conn, this))
{
    conn->setDriverLink(adMSSQL);
    conn->setWaitCursor(adWC);
    // Capturing this is sound because the module deletes conn in its own destructor.
    conn->setBeforeConnect([this](QObject* Sender) { connBeforeConnect(Sender); });
}

TDM::~TDM()
{
    // Queries first: a query must not outlive the QSqlDatabase it runs on.
    const auto queries = findChildren<database::Query*>(Qt::FindDirectChildrenOnly);
    qDeleteAll(queries);
    delete conn;
}

database::Query* TDM::createQ()
{
    auto* query = new database::Query(conn, this);
    query->setSQL(QString());
    return query;
}

void TDM::connBeforeConnect(QObject* /*Sender*/)
{
    using namespace settings;
    QStringList& params = conn->Params();
    // Emptied first, so that a refused setting cannot leave the lines of an earlier opening in
    // place.
    params.clear();
    TBaseReaderWriter* rw = ReaderWriter();
    const int port = rw->ReadInteger(SectionServer, KeyPort, DefaultPort);
    QString server = rw->ReadString(SectionDatabase, KeyServer, DefaultServer);
    // A port of -1 means that none is given. Otherwise server "dbhost" with port 1433 becomes
    // "dbhost,1433", which the connection string builder takes apart again.
    if (port != -1)
        server += QLatin1Char(',') + QString::number(port);
    const QString database = rw->ReadString(SectionServer, KeyFirmaDatabase, DefaultFirmaDatabase);
    const QString user = rw->ReadString(SectionDatabase, KeyUser, DefaultUser);
    const QString password = rw->ReadString(SectionDatabase, KeyPassword, DefaultPassword);
    // Refused here, before any line is written, so that the error names the setting the
    // operator has to correct; the connection string refuses the same values again.
    struct Read {
        QLatin1StringView section;
        QLatin1StringView key;
        const QString& value;
    };
    for (const Read& read : { Read { SectionDatabase, KeyServer, server },
             Read { SectionServer, KeyFirmaDatabase, database },
             Read { SectionDatabase, KeyUser, user },
             Read { SectionDatabase, KeyPassword, password } }) {
        ::database::requireOdbcIntact(
            read.value, QStringLiteral("The setting [%1] %2").arg(read.section, read.key));
    }
    params << QStringLiteral("DriverID=MSSQL") << QStringLiteral("MARS=yes")
           << QStringLiteral("Database=") + database << QStringLiteral("user_Name=") + user
           << QStringLiteral("password=") + password << QStringLiteral("Server=") + server;
    conn->TxOptions().autoStart = true;
    conn->TxOptions().autoCommit = true;
}
