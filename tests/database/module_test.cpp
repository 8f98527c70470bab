// The data module's components, its queries, and what an opening does against no server.
#include "database/mainDM.h"
#include "settingsfile.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>

using database::DatabaseError;

namespace {

// Runs a data module's connection against a loopback port with no listener, so each opening fails
// and the error text and the state left behind can be checked. The fixture's base removes the
// settings file before a test and restores it afterwards; a test that writes none therefore runs
// without one. An opening calls the before-connect handler, which rebuilds Params from the file,
// then tries the driver and throws DatabaseError. Assertions on Params or on the registered
// connection name therefore depend on an attempt having been made first.
class DatabaseModule : public SettingsFileTest {
protected:
    // Settings that point at a loopback port nothing listens on.
    void pointAtClosedPort(const QString& user, const QString& password,
        const QString& database = QStringLiteral("Firma"))
    {
        // The port fills %1 first, then one call fills %2 to %4 in a single pass. A password that
        // itself holds something like %3 is thus written as it stands; chained single calls would
        // substitute into it.
        writeSettings(QStringLiteral("[SERVER]\nPORT=%1\nFIRMADATABASE=%2\n"
                                     "[DATABASE]\nSERVER=127.0.0.1\nUSER=%3\nPASSWORD=%4\n")
                          .arg(closedPort())
                          .arg(database, user, password)
                          .toUtf8());
    }

    // Opens and returns the error text; fails the test when no DatabaseError comes.
    static QString openError(database::Connection& conn)
    {
        try {
            conn.Open();
        } catch (const DatabaseError& e) {
            return QString::fromUtf8(e.what());
        }
        // ADD_FAILURE records the failure without returning, which a function with a return value
        // needs. Callers then go on with an empty string.
        ADD_FAILURE() << "the connection opened";
        return {};
    }
};

TEST_F(DatabaseModule, StartsClosedWithAnIdleQuery)
{
    TDM dm;
    EXPECT_FALSE(dm.conn->Connected());
    EXPECT_EQ(dm.tempQ->connection(), dm.conn);
    EXPECT_TRUE(dm.tempQ->SQL().isEmpty());
    EXPECT_FALSE(dm.tempQ->Active());
    EXPECT_EQ(dm.adMSSQL->DriverID(), QStringLiteral("MSSQL"));
    EXPECT_EQ(dm.adWC->Provider(), QStringLiteral("Forms"));
    // The file is read at opening only.
    EXPECT_TRUE(dm.conn->Params().isEmpty());
    // The fixture removed the file beforehand, so finding it here would mean that constructing the
    // module had created it.
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(DatabaseModule, TwoModulesUseTwoConnections)
{
    pointAtClosedPort(QStringLiteral("sa"), QStringLiteral("x"));
    TDM first;
    TDM second;
    // Qt keeps connections in a process-wide registry keyed by name, so two modules sharing a name
    // would replace each other's connection.
    EXPECT_NE(first.conn->connectionName(), second.conn->connectionName());
    // Nothing of the ODBC layer is loaded before a module first opens (start-up cost).
    EXPECT_FALSE(QSqlDatabase::contains(first.conn->connectionName()));
    // Only the attempt matters here, so the returned text is dropped. The name is registered by
    // opening and stays registered although the opening fails.
    openError(*first.conn);
    openError(*second.conn);
    EXPECT_TRUE(QSqlDatabase::contains(first.conn->connectionName()));
    QString thirdName;
    {
        // The inner scope ends this module's life before the last checks, and its name is copied
        // out because the connection is gone by then.
        TDM third;
        thirdName = third.conn->connectionName();
        openError(*third.conn);
        EXPECT_TRUE(QSqlDatabase::contains(thirdName));
    }
    // A destroyed module gives its connection name back; the others keep theirs.
    EXPECT_FALSE(QSqlDatabase::contains(thirdName));
    EXPECT_TRUE(QSqlDatabase::contains(second.conn->connectionName()));
}

TEST_F(DatabaseModule, CreateQGivesDistinctBoundEmptyQueries)
{
    // A QPointer turns null when its object is destroyed, so these two, declared outside the
    // module's scope, can show what the module released.
    QPointer<database::Query> left;
    QPointer<database::Query> kept;
    {
        TDM dm;
        database::Query* a = dm.createQ();
        database::Query* b = dm.createQ();
        ASSERT_NE(a, b);
        for (database::Query* q : { a, b }) {
            EXPECT_EQ(q->connection(), dm.conn);
            EXPECT_TRUE(q->SQL().isEmpty());
            EXPECT_FALSE(q->Active());
            EXPECT_EQ(q->parent(), &dm);
        }
        // A caller may release its query early; the module must not release it again.
        delete a;
        // Both queries are still alive at this point and go with the module at the closing brace:
        // one from createQ, one the module's own.
        left = b;
        kept = dm.tempQ;
    }
    EXPECT_TRUE(left.isNull());
    EXPECT_TRUE(kept.isNull());
}

TEST_F(DatabaseModule, RefusedConnectionRaisesTheDriversText)
{
    // The semicolon and the brace have meaning in an ODBC connection string. The later checks look
    // for the part before the semicolon, so a password that leaked only in part is caught too.
    pointAtClosedPort(QStringLiteral("sa"), QStringLiteral("Gizli;{Parola"));
    TDM dm;
    const QString error = openError(*dm.conn);
    EXPECT_TRUE(error.contains(QLatin1StringView("[FreeTDS]"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1StringView("Unable to connect"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1StringView("Gizli"))) << error.toStdString();
    EXPECT_FALSE(dm.conn->Connected());
    // The wait cursor does not outlive a failed opening.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Nothing keeps the connection string (and its password) after the attempt.
    EXPECT_FALSE(dm.conn->database().databaseName().contains(QLatin1StringView("Gizli")));
}

// The driver's text may happen to hold the password; it is taken out wherever it appears.
TEST_F(DatabaseModule, PasswordNeverInTheErrorText)
{
    // The first three are words that the driver's own message can contain, such as "connect" in
    // "Unable to connect". The last mixes in connection string punctuation.
    for (const QString& password : { QStringLiteral("connect"), QStringLiteral("FreeTDS"),
             QStringLiteral("SQL Server"), QStringLiteral("s3;cr{et") }) {
        pointAtClosedPort(QStringLiteral("sa"), password);
        TDM dm;
        const QString error = openError(*dm.conn);
        // An empty text would pass the next check without proving anything, and openError returns
        // one when the connection opens.
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(error.contains(password)) << error.toStdString();
    }
}

TEST_F(DatabaseModule, EveryOpeningRereadsTheFile)
{
    pointAtClosedPort(QStringLiteral("ilk"), QStringLiteral("p1"), QStringLiteral("Birinci"));
    TDM dm;
    openError(*dm.conn);
    // Params has a fixed order: driver, MARS, database, user, password, server. Index 2 is
    // therefore the database and index 3 the user.
    EXPECT_EQ(dm.conn->Params().at(2), QStringLiteral("Database=Birinci"));
    EXPECT_EQ(dm.conn->Params().at(3), QStringLiteral("user_Name=ilk"));

    // The port is kept because the expected Server line needs the same number, and another call
    // may pick a different one.
    const quint16 port = closedPort();
    // This file leaves out FIRMADATABASE and PASSWORD. The database falls back to SELVANE and the
    // password to empty, which shows that nothing from the first opening lingers.
    writeSettings(QStringLiteral("[SERVER]\nPORT=%1\n[DATABASE]\nSERVER=127.0.0.1\nUSER=ikinci\n")
                      .arg(port)
                      .toUtf8());
    openError(*dm.conn);
    EXPECT_EQ(dm.conn->Params(),
        QStringList({ "DriverID=MSSQL", "MARS=yes", "Database=SELVANE", "user_Name=ikinci",
            "password=", QStringLiteral("Server=127.0.0.1,%1").arg(port) }));
}

TEST_F(DatabaseModule, OpeningAQueryOpensTheConnectionFirst)
{
    pointAtClosedPort(QStringLiteral("sa"), QStringLiteral("Parola"));
    TDM dm;
    database::Query* q = dm.createQ();
    q->setSQL(QStringLiteral("select 1"));
    try {
        // The connection is still closed, so the error expected here is the one from connecting,
        // not one about the statement.
        q->Open();
        FAIL() << "the query opened";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1StringView("[FreeTDS]")))
            << e.what();
    }
    // connBeforeConnect ran on the way.
    EXPECT_EQ(dm.conn->Params().size(), 6);
    EXPECT_EQ(dm.conn->Params().at(4), QStringLiteral("password=Parola"));
    EXPECT_FALSE(q->Active());
}

TEST_F(DatabaseModule, NoSettingsFailsWithTheDriversOwnError)
{
    TDM dm;
    const QString error = openError(*dm.conn);
    EXPECT_TRUE(error.contains(QLatin1StringView("[FreeTDS]"))) << error.toStdString();
    EXPECT_EQ(dm.conn->Params().at(2), QStringLiteral("Database=SELVANE"));
    // With no port in the settings the line ends after the equals sign, without a comma.
    EXPECT_EQ(dm.conn->Params().at(5), QStringLiteral("Server="));
}

TEST_F(DatabaseModule, WaitCursorWhileOpening)
{
    // The parts are wired by hand so that the test can install its own before-connect handler. The
    // provider and the link are declared before the connection that uses them, so they are
    // destroyed after it.
    database::WaitCursor provider;
    database::DriverLink link;
    database::Connection conn;
    conn.setDriverLink(&link);
    conn.setWaitCursor(&provider);
    const quint16 port = closedPort();
    // Stays empty when the handler sees no override cursor, which tells "no cursor" apart from a
    // cursor of another shape.
    std::optional<Qt::CursorShape> during;
    // The handler runs in the middle of an opening, the one moment when the cursor can be
    // observed. It also supplies Params, since no module does so here.
    conn.setBeforeConnect([&](QObject* Sender) {
        EXPECT_EQ(Sender, &conn);
        if (const QCursor* cursor = QGuiApplication::overrideCursor())
            during = cursor->shape();
        conn.Params()
            = QStringList { "DriverID=MSSQL", QStringLiteral("Server=127.0.0.1,%1").arg(port) };
    });
    openError(conn);
    EXPECT_EQ(during, Qt::WaitCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // Another provider shows nothing.
    provider.setProvider(QStringLiteral("Console"));
    // Without the reset, the shape seen in the first opening would still be there and the last
    // check would fail.
    during.reset();
    openError(conn);
    EXPECT_FALSE(during.has_value());
}

TEST_F(DatabaseModule, UnlinkedDriverIdIsRefused)
{
    database::DriverLink link;
    database::Connection conn;
    conn.setDriverLink(&link);
    // No handler is installed, so these lines reach the opening unchanged, and the error must
    // quote the driver ID that was asked for.
    conn.Params() = QStringList { "DriverID=Ora", "Server=127.0.0.1,1" };
    EXPECT_TRUE(openError(conn).contains(QLatin1StringView("\"Ora\"")));
}

} // namespace
