// The request store on its own: files of an older schema are brought up to date with their
// rows, files of a newer one are refused, and a key is held by one request only.
#include "service/errors.h"
#include "service/store.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using service::Error;
using service::errorBody;
using service::Request;
using service::State;
using service::Store;

namespace {

// Runs statements on a file through a connection of its own.
void sql(const QString& path, const QStringList& statements)
{
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const QString& s : statements)
            ASSERT_TRUE(q.exec(s)) << s.toStdString();
    }
    QSqlDatabase::removeDatabase(name);
}

// A file as the first release wrote it, with a receipt the printer was working on.
const QStringList kVersion1 {
    QStringLiteral(
        "CREATE TABLE requests (task TEXT PRIMARY KEY, idem_key TEXT UNIQUE, printer TEXT NOT NULL,"
        " operation TEXT NOT NULL, body_hash TEXT NOT NULL, body BLOB NOT NULL, state TEXT NOT "
        "NULL,"
        " attempts INTEGER NOT NULL DEFAULT 0, before_last INTEGER, before_open INTEGER,"
        " before_open_doc INTEGER, before_z INTEGER, http_status INTEGER NOT NULL DEFAULT 0,"
        " result TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL, updated_at TEXT NOT NULL)"),
    QStringLiteral("INSERT INTO requests VALUES "
                   "('t1','k1','kasa','receipt','h','{}','printing',1,7,0,0,3,0,'{}',"
                   "'2026-12-14T10:00:00.000Z','2026-12-14T10:00:00.000Z')"),
    QStringLiteral("PRAGMA user_version=1"),
};

TEST(ServiceStore, OlderFileIsMigratedWithItsRows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.db"));
    sql(path, kVersion1);
    Store store(path);
    QString why;
    ASSERT_TRUE(store.open(&why)) << why.toStdString();
    EXPECT_EQ(store.schemaVersion(), Store::kSchemaVersion);
    const auto r = store.byKey(QStringLiteral("k1"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->state, State::Printing);
    ASSERT_TRUE(r->before.has_value());
    EXPECT_EQ(r->before->lastDocument, 7);
    EXPECT_EQ(r->before->zNumber, 3);
    EXPECT_FALSE(r->settlePending);
    // The column the migration added is usable.
    EXPECT_TRUE(store.finish(QStringLiteral("t1"), State::Unknown, {}, true));
    EXPECT_EQ(store.awaitingSettlement(QStringLiteral("kasa")).size(), 1);
}

TEST(ServiceStore, NewerFileIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.db"));
    sql(path, { QStringLiteral("PRAGMA user_version=%1").arg(Store::kSchemaVersion + 1) });
    Store store(path);
    QString why;
    EXPECT_FALSE(store.open(&why));
    EXPECT_FALSE(why.isEmpty());
}

TEST(ServiceStore, AKeyBelongsToOneRequest)
{
    QTemporaryDir dir;
    Store store(dir.filePath(QStringLiteral("s.db")));
    QString why;
    ASSERT_TRUE(store.open(&why)) << why.toStdString();
    Request a;
    a.task = QStringLiteral("a");
    a.key = QStringLiteral("same");
    a.printer = QStringLiteral("kasa");
    a.operation = QStringLiteral("receipt");
    a.bodyHash = QStringLiteral("1");
    a.body = "{}";
    Request b = a;
    b.task = QStringLiteral("b");
    ASSERT_TRUE(store.insert(a, &why)) << why.toStdString();
    EXPECT_FALSE(store.insert(b, &why));
    // Requests without a key never collide.
    a.key.clear();
    b.key.clear();
    a.task = QStringLiteral("c");
    b.task = QStringLiteral("d");
    EXPECT_TRUE(store.insert(a, &why)) << why.toStdString();
    EXPECT_TRUE(store.insert(b, &why)) << why.toStdString();
}

} // namespace

// The store keeps outcomes, not HTTP statuses: a record answers with the error table's status
// for its outcome, so the two cannot drift apart.
TEST(ServiceStore, ARecordsStatusIsItsOutcomes)
{
    QTemporaryDir dir;
    Store store(dir.filePath(QStringLiteral("s.db")));
    QString why;
    ASSERT_TRUE(store.open(&why)) << why.toStdString();
    const struct {
        State state;
        QJsonObject result;
        int status;
    } cases[] = {
        { State::Done, QJsonObject { { QStringLiteral("document"), 4 } }, 200 },
        { State::Failed, errorBody(Error::Refused, QStringLiteral("Tanımsız departman")), 422 },
        { State::Failed, errorBody(Error::Voided, QStringLiteral("iptal")), 503 },
        { State::Failed, errorBody(Error::Silent, QStringLiteral("yanıt yok")), 504 },
        { State::Unknown, errorBody(Error::OutcomeUnknown, QStringLiteral("?")), 502 },
        { State::Unknown, {}, 502 },
        { State::Printing, {}, 0 },
        { State::Failed, QJsonObject { { QStringLiteral("error"), QStringLiteral("nope") } }, 500 },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        Request r;
        r.task = QStringLiteral("t%1").arg(++n);
        r.printer = QStringLiteral("kasa");
        r.operation = QStringLiteral("receipt");
        r.bodyHash = QStringLiteral("h");
        r.body = "{}";
        ASSERT_TRUE(store.insert(r, &why)) << why.toStdString();
        ASSERT_TRUE(store.finish(r.task, c.state, c.result, false));
        const auto row = store.byTask(r.task);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->httpStatus, c.status);
    }
}
