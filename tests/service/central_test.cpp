// Shipping to the central PostgreSQL: the outbox the store keeps, the rows a batch becomes, the
// [CENTRAL] settings, and the pusher against a real server this test starts.
#include "service/central.h"
#include "service/config.h"
#include "service/errors.h"
#include "service/store.h"
#include "service/worker.h"

#include "settings/svTools.h"
#include "tests/support/pgserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>

using service::CentralConfig;
using service::CentralPusher;
using service::OutboxEntry;
using service::Request;
using service::State;
using service::Store;

namespace {

// A sale whose figures can be checked by hand: 2.000 × 2.5000 = 5.00 at 10 % and 1.000 × 7.5000 =
// 7.50 at 20 %, together 12.50. It is paid with 20.00 in cash, so 7.50 is change.
Request receipt(const QString& key, const QString& total = QStringLiteral("12.50"))
{
    Request r;
    // A new task id on each call. Tests follow a record by this id, which insert() hands back.
    r.task = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.key = key;
    r.printer = QStringLiteral("kasa1");
    r.operation = QString(service::kOpReceipt);
    r.bodyHash = QStringLiteral("h");
    r.body = QJsonDocument(
        QJsonObject { { QStringLiteral("lines"),
                          QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("ÇAY") },
                                           { QStringLiteral("quantity"), QStringLiteral("2.000") },
                                           { QStringLiteral("price"), QStringLiteral("2.5000") },
                                           { QStringLiteral("vat"), 10 } },
                              QJsonObject { { QStringLiteral("name"), QStringLiteral("SU") },
                                  { QStringLiteral("quantity"), QStringLiteral("1.000") },
                                  { QStringLiteral("price"), QStringLiteral("7.5000") },
                                  { QStringLiteral("vat"), 20 } } } },
            { QStringLiteral("cash"), QStringLiteral("20.00") },
            { QStringLiteral("card"), QStringLiteral("0.00") },
            { QStringLiteral("total"), total } })
                 .toJson(QJsonDocument::Compact);
    return r;
}

// The result a finished receipt carries. Its total agrees with the default of receipt(), and
// printedAt has no zone: it is the store's local time.
QJsonObject printed(int document, int z)
{
    return QJsonObject { { QStringLiteral("document"), document }, { QStringLiteral("z"), z },
        { QStringLiteral("total"), QStringLiteral("12.50") },
        { QStringLiteral("printedAt"), QStringLiteral("2026-12-31T10:15:00") } };
}

// A real store in a temporary directory. `dir` is declared before `store` so that it exists when
// the path is formed and is removed only after the store has been destroyed.
struct StoreFixture {
    QTemporaryDir dir;
    Store store { dir.filePath(QStringLiteral("s.db")) };
    StoreFixture()
    {
        QString why;
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and can't be
        // used in a constructor.
        EXPECT_TRUE(store.open(&why)) << why.toStdString();
    }
    QString insert(const Request& r)
    {
        QString why;
        EXPECT_TRUE(store.insert(r, &why)) << why.toStdString();
        return r.task;
    }
    // A receipt under `key`, printed as document `document` of Z period `z`.
    QString printedReceipt(const QString& key, int document, int z = 1)
    {
        const QString t = insert(receipt(key));
        EXPECT_TRUE(store.finish(t, State::Done, printed(document, z)));
        return t;
    }
};

} // namespace

// What each change leaves in the outbox: only what makes a record final or unknown, each as a
// new version holding the record as it stood.
TEST(CentralOutbox, EachFinalChangeIsOneVersion)
{
    StoreFixture f;
    QString why;
    // Shipping has to be on before the changes; otherwise nothing would enter the outbox as they
    // happen.
    ASSERT_TRUE(f.store.setCentralEnabled(true, &why)) << why.toStdString();
    const QString t = f.insert(receipt(QStringLiteral("k1")));
    ASSERT_TRUE(f.store.markPrinting(t, service::Snapshot { 10, false, 0, 4 }));
    ASSERT_TRUE(f.store.setState(t, State::Voiding));
    // Queued, printing and voiding are steps on the way. None of them makes a version or an outbox
    // entry.
    EXPECT_EQ(f.store.backlog(), 0) << "nothing final yet";
    ASSERT_TRUE(f.store.finish(t, State::Failed, service::errorBody(service::Error::Voided, {})));
    // A failed record can run again. The requeue and the second markPrinting add nothing, so three
    // calls to finish() give exactly three versions of the same task.
    ASSERT_TRUE(f.store.requeue(t));
    ASSERT_TRUE(f.store.markPrinting(t, service::Snapshot { 11, false, 0, 4 }));
    ASSERT_TRUE(f.store.finish(t, State::Unknown,
        service::errorBody(service::Error::OutcomeUnknown, {}), true));
    ASSERT_TRUE(f.store.finish(t, State::Done, printed(12, 4)));

    const QList<OutboxEntry> box = f.store.outbox(100);
    ASSERT_EQ(box.size(), 3);
    const struct {
        int version;
        State state;
    } want[] = { { 1, State::Failed }, { 2, State::Unknown }, { 3, State::Done } };
    // Sequence numbers must rise along with the versions, because shipping confirms everything up
    // to a given number.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(box[i].record.version, want[i].version);
        EXPECT_EQ(box[i].record.state, want[i].state);
        EXPECT_EQ(box[i].record.task, t);
        if (i > 0) {
            EXPECT_GT(box[i].seq, box[i - 1].seq);
        }
    }
    // The newest entry carries the result of the last finish(), and the record's own row stands at
    // the same version.
    EXPECT_EQ(box[2].record.result.value(QStringLiteral("document")).toInt(), 12);
    EXPECT_EQ(f.store.byTask(t)->version, 3);

    // Shipped up to the second: only the third waits; the record's own row is untouched.
    ASSERT_TRUE(f.store.syncBarrier());
    // Confirms up to and including the given sequence number, so naming version 2 also removes
    // version 1 from the outbox.
    ASSERT_TRUE(f.store.shipped(box[1].seq, QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(f.store.backlog(), 1);
    EXPECT_EQ(f.store.outbox(100).first().record.version, 3);
    EXPECT_TRUE(f.store.lastShipped().isValid());
}

// Off, nothing is queued; turned on, the current version of every final record is, once.
TEST(CentralOutbox, TurningShippingOnQueuesWhatIsAlreadyFinal)
{
    StoreFixture f;
    QString why;
    // Off from the start, so the finished receipt below leaves no outbox entry even though it
    // still receives its version number.
    ASSERT_TRUE(f.store.setCentralEnabled(false, &why));
    const QString done = f.printedReceipt(QStringLiteral("a"), 5);
    f.insert(receipt(QStringLiteral("b"))); // still queued: not final, not shipped
    EXPECT_EQ(f.store.backlog(), 0);
    ASSERT_TRUE(f.store.setCentralEnabled(true, &why)) << why.toStdString();
    // The second call must not queue the record again; the size of 1 checked below depends on it.
    ASSERT_TRUE(f.store.setCentralEnabled(true, &why)) << "on again: nothing more";
    const QList<OutboxEntry> box = f.store.outbox(100);
    ASSERT_EQ(box.size(), 1);
    EXPECT_EQ(box[0].record.task, done);
    EXPECT_EQ(box[0].record.version, 1);
}

// A batch is cut at its size, never below one version, and keeps the order.
TEST(CentralOutbox, BatchIsCutAtItsSize)
{
    StoreFixture f;
    QString why;
    ASSERT_TRUE(f.store.setCentralEnabled(true, &why));
    for (int i = 0; i < 4; ++i) {
        f.printedReceipt(QStringLiteral("b%1").arg(i), i + 1);
    }
    const QList<OutboxEntry> all = f.store.outbox(100);
    ASSERT_EQ(all.size(), 4);
    // The size of an entry is its body plus its result as compact JSON. All four records measure
    // the same, since the keys are in neither part and the document numbers 1 to 4 have one digit
    // each.
    const qint64 one = all[0].record.body.size()
        + QJsonDocument(all[0].record.result).toJson(QJsonDocument::Compact).size();
    // An entry is added as long as the bytes gathered so far are below the limit, so the last one
    // may overshoot. A limit of `one` is used up by the first entry; `one + 1` still has a byte
    // left and takes a second. A limit of 1 byte gives one entry too, otherwise a large record
    // could never ship. The last row is cut by the entry count instead.
    const struct {
        qint64 maxBytes;
        int limit;
        int want;
    } rows[] = { { 1, 100, 1 }, { one, 100, 1 }, { one + 1, 100, 2 }, { 4 * one, 100, 4 },
        { 1 << 30, 3, 3 } };
    for (const auto& r : rows) {
        const QList<OutboxEntry> got = f.store.outbox(r.limit, r.maxBytes);
        // Fatal, so that the index into `all` below stays within its four entries.
        ASSERT_EQ(got.size(), r.want) << r.maxBytes << " bytes, limit " << r.limit;
        for (int i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].seq, all[i].seq);
    }
}

// Retention keeps a finished record the centre has not committed; once shipped it may go.
TEST(CentralOutbox, RetentionKeepsWhatIsNotShipped)
{
    StoreFixture f;
    QString why;
    ASSERT_TRUE(f.store.setCentralEnabled(true, &why));
    const QString t = f.printedReceipt(QStringLiteral("old"), 5);
    // A cutoff one day ahead makes the record old enough to purge at once. Whatever keeps it can
    // then only be its place in the outbox.
    const QDateTime future = QDateTime::currentDateTimeUtc().addDays(1);
    EXPECT_EQ(f.store.purge(future), 0);
    ASSERT_TRUE(f.store.byTask(t).has_value());
    // Confirming the one entry releases the record, and the same cutoff now removes it. purge()
    // returns how many records went.
    ASSERT_TRUE(f.store.shipped(f.store.outbox(1).first().seq, QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(f.store.purge(future), 1);
    EXPECT_FALSE(f.store.byTask(t).has_value());
}

// The figures head office sums, from a batch, per kind of record.
TEST(CentralRows, FiguresOfEachRecord)
{
    // The records are built by hand, without a store or a server, since centralRows() works on the
    // entries alone. The three cover a sale, an outcome in doubt and a report.
    Request done = receipt(QStringLiteral("d"));
    done.state = State::Done;
    done.version = 2;
    done.result = printed(12, 4);
    done.created = QDateTime::fromString(QStringLiteral("2026-12-31T07:14:00.000Z"), Qt::ISODateWithMs);
    done.updated = done.created;
    Request unknown = receipt(QStringLiteral("u"));
    unknown.state = State::Unknown;
    unknown.version = 1;
    // The counters from before the printing. With no printed result to read from, the Z period of
    // an unknown record has to come from here.
    unknown.before = service::Snapshot { 0, false, 0, 7 };
    unknown.result = service::errorBody(service::Error::OutcomeUnknown, {});
    unknown.created = done.created;
    unknown.updated = done.created;
    // A report has no key and no sale in its body, so its columns for both must stay empty.
    Request z;
    z.task = QStringLiteral("z1");
    z.printer = QStringLiteral("kasa1");
    z.operation = QStringLiteral("z-report");
    z.body = "{}";
    z.state = State::Done;
    z.version = 1;
    z.result = QJsonObject { { QStringLiteral("z"), 8 },
        { QStringLiteral("printedAt"), QStringLiteral("2026-12-31T23:59:00") } };
    z.created = done.created;
    z.updated = done.created;

    // The sequence numbers 40 to 42 are chosen apart from versions and documents, so that a mix-up
    // of the columns would show.
    const QJsonArray rows = service::centralRows(QStringLiteral("magaza-7"),
        { OutboxEntry { 40, done }, OutboxEntry { 41, unknown }, OutboxEntry { 42, z } });
    ASSERT_EQ(rows.size(), 3);
    const QJsonObject d = rows[0].toObject();
    EXPECT_EQ(d.value(QStringLiteral("store_id")).toString(), QStringLiteral("magaza-7"));
    EXPECT_EQ(d.value(QStringLiteral("version")).toInt(), 2);
    EXPECT_EQ(d.value(QStringLiteral("local_seq")).toInt(), 40);
    EXPECT_EQ(d.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    EXPECT_EQ(d.value(QStringLiteral("document")).toInt(), 12);
    EXPECT_EQ(d.value(QStringLiteral("z")).toInt(), 4);
    EXPECT_EQ(d.value(QStringLiteral("total")).toString(), QStringLiteral("12.50"));
    // The centre gets the cash that stayed in the drawer: 20.00 handed over less 7.50 change. Cash
    // and card then add up to the total.
    EXPECT_EQ(d.value(QStringLiteral("cash")).toString(), QStringLiteral("12.50"))
        << "the change goes back in cash";
    EXPECT_EQ(d.value(QStringLiteral("card")).toString(), QStringLiteral("0.00"));
    // Taken from the printed time, which is the store's local date.
    EXPECT_EQ(d.value(QStringLiteral("business_day")).toString(), QStringLiteral("2026-12-31"));
    const QJsonArray vat = d.value(QStringLiteral("vat")).toArray();
    // One entry per rate, each with its own share: 5.00 at 10 % and 7.50 at 20 %, which add up to
    // the 12.50 of the sale.
    ASSERT_EQ(vat.size(), 2);
    EXPECT_EQ(vat[0].toObject().value(QStringLiteral("rate")).toInt(), 10);
    EXPECT_EQ(vat[0].toObject().value(QStringLiteral("total")).toString(), QStringLiteral("5.00"));
    EXPECT_EQ(vat[1].toObject().value(QStringLiteral("total")).toString(), QStringLiteral("7.50"));

    const QJsonObject u = rows[1].toObject();
    EXPECT_EQ(u.value(QStringLiteral("state")).toString(), QStringLiteral("unknown"));
    // Null, not 0, because nobody knows which document, if any, the attempt produced.
    EXPECT_TRUE(u.value(QStringLiteral("document")).isNull());
    EXPECT_EQ(u.value(QStringLiteral("z")).toInt(), 7) << "the period its counters had";
    // Compared with the code in the service's own error table, so changing the code there needs no
    // change here.
    EXPECT_EQ(u.value(QStringLiteral("error")).toString(),
        QLatin1String(service::errorRow(service::Error::OutcomeUnknown).code));
    EXPECT_TRUE(u.value(QStringLiteral("printed_at")).isNull());

    const QJsonObject zr = rows[2].toObject();
    EXPECT_EQ(zr.value(QStringLiteral("z")).toInt(), 8);
    // The key is absent altogether, whereas the idempotency key below is present with a null
    // value.
    EXPECT_FALSE(zr.contains(QStringLiteral("total"))) << "a report has no sale";
    EXPECT_TRUE(zr.value(QStringLiteral("idem_key")).isNull());
    EXPECT_EQ(zr.value(QStringLiteral("business_day")).toString(), QStringLiteral("2026-12-31"))
        << "the store's own day, not UTC's";
}

// The wait is the push interval doubled for each failure after the first, capped at 60,000 ms.
// With 5 seconds the fifth failure would give 5 × 16 = 80 s and is cut to 60. Forty failures must
// still give the cap, where plain 32-bit doubling would overflow, and an interval already above a
// minute is cut as well.
TEST(CentralBackoff, DoublesUpToAMinute)
{
    const struct {
        int seconds, failures, ms;
    } rows[] = { { 5, 1, 5000 }, { 5, 2, 10000 }, { 5, 3, 20000 }, { 5, 5, 60000 },
        { 5, 40, 60000 }, { 120, 1, 60000 } };
    for (const auto& r : rows)
        EXPECT_EQ(service::centralBackoffMs(r.seconds, r.failures), r.ms)
            << r.seconds << " s, " << r.failures << " failures";
}

// The driver's English text is recognised by its content, and the Turkish reason must come first
// in the answer. A text that matches nothing is passed on as it is, so a new kind of failure still
// reaches the operator.
TEST(CentralReason, DriverTextsReadInTurkish)
{
    const struct {
        const char* driver;
        const char* starts;
    } rows[] = {
        { "connection to server at \"127.0.0.1\", port 5 failed: Connection refused\n\tIs the "
          "server running?\nQPSQL: Unable to connect",
            "sunucu bağlantıyı reddetti" },
        { "FATAL:  password authentication failed for user \"u\"\nQPSQL: Unable to connect",
            "kullanıcı adı ya da parola yanlış" },
        { "timeout expired\nQPSQL: Unable to connect", "sunucu zamanında yanıt vermedi" },
        { "server closed the connection unexpectedly", "sunucu bağlantıyı kesti" },
        { "FATAL:  database \"zincir\" does not exist", "veritabanı ya da kullanıcı yok" },
        { "something new", "something new" },
    };
    for (const auto& r : rows) {
        const QString text = service::centralReason(QString::fromUtf8(r.driver));
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(r.starts))) << text.toStdString();
        // The driver's messages span several lines; the reason must fit on one.
        EXPECT_FALSE(text.contains(u'\n')) << "one line: " << text.toStdString();
    }
}

// [CENTRAL] as an operator writes it.
TEST(CentralSettings, Table)
{
    // Leaving out the section is valid and means shipping is off. Once the section is there, the
    // rows show that a host and a well-formed store id are required.
    const struct {
        const char* name;
        const char* section; // the lines under [CENTRAL]; empty: no section
        bool ok;
        // Without SSLMODE the default depends on the host: "prefer" for loopback, "require" for a
        // host on the network. A mode that is given is accepted in any case and stored in lower
        // case.
        const char* sslMode; // when ok
        // The message has to contain the name of the offending key, so the operator knows which
        // line to change.
        const char* errorHas; // when not
    } rows[] = {
        { "no section", "", true, "", "" },
        { "loopback", "HOST=127.0.0.1\nDATABASE=zincir\nUSER=u\nSTORE=magaza-1\n", true, "prefer", "" },
        { "network host defaults to TLS",
            "HOST=merkez.zincir.lan\nDATABASE=zincir\nUSER=u\nSTORE=m1\n", true, "require", "" },
        { "explicit mode", "HOST=10.0.0.5\nDATABASE=z\nUSER=u\nSTORE=m1\nSSLMODE=Verify-Full\n",
            true, "verify-full", "" },
        { "no store", "HOST=127.0.0.1\nDATABASE=z\nUSER=u\n", false, "", "STORE" },
        { "no host", "DATABASE=z\nUSER=u\nSTORE=m\n", false, "", "HOST" },
        { "bad store id", "HOST=h\nDATABASE=z\nUSER=u\nSTORE=mağaza 1\n", false, "", "STORE" },
        { "bad mode", "HOST=h\nDATABASE=z\nUSER=u\nSTORE=m\nSSLMODE=maybe\n", false, "", "SSLMODE" },
        { "bad port", "HOST=h\nDATABASE=z\nUSER=u\nSTORE=m\nPORT=70000\n", false, "", "PORT" },
        { "bad interval", "HOST=h\nDATABASE=z\nUSER=u\nSTORE=m\nPUSHSECONDS=0\n", false, "",
            "PUSHSECONDS" },
    };
    for (const auto& r : rows) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("s.ini"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[SERVICE]\nPRINTERS=k\n");
        if (*r.section)
            f.write(QByteArray("[CENTRAL]\n") + r.section);
        // Closed before the reader opens the file, so that buffered text has reached it.
        f.close();
        TIniReaderWriter rw(file);
        CentralConfig c;
        QString why;
        const bool ok = service::readCentral(rw, file, &c, &why);
        EXPECT_EQ(ok, r.ok) << r.name << ": " << why.toStdString();
        if (ok) {
            // Enabled follows from the presence of the section alone; there is no separate switch
            // among its keys here.
            EXPECT_EQ(c.enabled, *r.section != 0) << r.name;
            if (c.enabled) {
                EXPECT_EQ(c.sslMode, QLatin1String(r.sslMode)) << r.name;
            }
        } else {
            EXPECT_TRUE(why.contains(QLatin1String(r.errorHas))) << r.name << ": " << why.toStdString();
        }
    }
}

namespace {

// A server of the test's own, and what is in it.
class CentralServer : public ::testing::Test {
protected:
    // Runs for each test, so each begins with a server of its own and can expect exact row counts.
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(m_pg.start(&why)) << why.toStdString();
    }
    // Settings that match the running server. The store id is the part that varies, and a push
    // interval of one second keeps the waits short.
    CentralConfig config(const QString& store) const
    {
        CentralConfig c;
        c.enabled = true;
        c.host = QStringLiteral("127.0.0.1");
        c.port = m_pg.port();
        c.database = m_pg.database();
        c.user = m_pg.user();
        c.password = m_pg.password();
        c.sslMode = QStringLiteral("disable");
        c.storeId = store;
        c.pushSeconds = 1;
        return c;
    }
    // One number from the server; -1 when the query fails.
    qint64 scalar(const QString& sql)
    {
        // A fresh connection for every call, so the test sees what the pusher has committed, not
        // what it has merely sent. The inner scope closes the handle before the connection is
        // removed by name.
        const QString name = QUuid::createUuid().toString();
        qint64 v = -1;
        {
            QSqlDatabase db = m_pg.connect(name);
            if (db.isOpen()) {
                QSqlQuery q(db);
                if (q.exec(sql) && q.next())
                    v = q.value(0).toLongLong();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return v;
    }
    // Waits (bounded) until the pusher says `done`.
    template <class F> static bool waitFor(F done, int ms = 30000)
    {
        const QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
        return true;
    }
    testsupport::PgServer m_pg;
};

} // namespace

// Shipped once, and again after the centre lost nothing: a repeated batch adds no row.
TEST_F(CentralServer, ShipsEveryVersionOnceAndARepeatedBatchAddsNothing)
{
    StoreFixture f;
    QString why;
    ASSERT_TRUE(f.store.setCentralEnabled(true, &why));
    for (int i = 0; i < 3; ++i) {
        f.printedReceipt(QStringLiteral("k%1").arg(i), 10 + i, 4);
    }
    // Saved before the push, since the entries leave the outbox once they are shipped. The last
    // sequence number is needed further down.
    const QList<OutboxEntry> first = f.store.outbox(100);
    {
        // The pusher is given the file's path and not the Store object; the two meet in the
        // database file, where the test watches the backlog shrink. Leaving the scope ends this
        // pusher before the records are queued again.
        CentralPusher pusher(config(QStringLiteral("m1")), f.store.path());
        pusher.start();
        ASSERT_TRUE(waitFor([&] { return f.store.backlog() == 0; }))
            << pusher.status().lastError.toStdString();
        EXPECT_TRUE(pusher.status().lastError.isEmpty());
        EXPECT_EQ(pusher.status().shipped, 3);
        EXPECT_EQ(pusher.status().schema, service::kCentralSchemaVersion);
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM nivra.records")), 3);
    // Three receipts with two VAT rates each. The daily total is likewise 3 × 12.50, read in
    // kuruş.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM nivra.record_vat")), 6);
    EXPECT_EQ(scalar(QStringLiteral("SELECT sum(total)*100 FROM nivra.daily_totals")), 3 * 1250);
    // The centre remembers, per store, the sequence number of the last entry it took.
    EXPECT_EQ(scalar(QStringLiteral("SELECT last_seq FROM nivra.stores WHERE store_id='m1'")),
        first.last().seq);

    // The same versions queued again, as after a crash between the centre's commit and the
    // outbox's: the centre keeps one of each.
    ASSERT_TRUE(f.store.setCentralEnabled(false, &why));
    // Turning shipping on queues the current version of every final record, so switching it off
    // and on puts all three back with their old version numbers.
    ASSERT_TRUE(f.store.setCentralEnabled(true, &why));
    ASSERT_EQ(f.store.backlog(), 3);
    {
        CentralPusher pusher(config(QStringLiteral("m1")), f.store.path());
        pusher.start();
        // The backlog has to drain even though the centre already holds these rows. If a duplicate
        // counted as an error, a store would stay stuck behind it after such a crash.
        ASSERT_TRUE(waitFor([&] { return f.store.backlog() == 0; }));
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM nivra.records")), 3);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM nivra.record_vat")), 6);
}

// A server that is down only grows the backlog; the error names no password; once it is back the
// backlog drains. A record resolved later ships as its next version, and the views show it.
TEST_F(CentralServer, ServerDownGrowsTheBacklogThenDrains)
{
    StoreFixture f;
    QString why;
    ASSERT_TRUE(f.store.setCentralEnabled(true, &why));
    // Stopped before the pusher starts, so its very first attempt meets a server that is down.
    ASSERT_TRUE(m_pg.stop(&why)) << why.toStdString();
    CentralPusher pusher(config(QStringLiteral("m2")), f.store.path());
    pusher.start();
    const QString t = f.insert(receipt(QStringLiteral("lost")));
    ASSERT_TRUE(f.store.finish(t, State::Unknown,
        service::errorBody(service::Error::OutcomeUnknown, {}), false));
    // Once an error is shown, the status is copied, so the checks that follow look at one moment
    // and not at values a later attempt could change.
    ASSERT_TRUE(waitFor([&] { return !pusher.status().lastError.isEmpty(); }));
    const service::CentralStatus down = pusher.status();
    EXPECT_FALSE(down.lastError.contains(m_pg.password())) << down.lastError.toStdString();
    // A failed attempt schedules another; the pusher does not give up for good.
    EXPECT_TRUE(down.nextAttempt.isValid());
    EXPECT_EQ(f.store.backlog(), 1);

    ASSERT_TRUE(m_pg.start(&why)) << why.toStdString();
    // Allowed twice the usual time, because the pause after each failure grows and the next
    // attempt may be some way off when the server returns.
    ASSERT_TRUE(waitFor([&] { return f.store.backlog() == 0; }, 60000))
        << pusher.status().lastError.toStdString();
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM nivra.open_unknown")), 1);

    // Settles the record by hand while the same pusher is still running, so version 2 has to be
    // picked up without a restart.
    ASSERT_TRUE(f.store.resolve(t, State::Done, printed(44, 4)));
    ASSERT_TRUE(waitFor([&] { return f.store.backlog() == 0; }));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM nivra.open_unknown")), 0);
    // The unknown version stays as history beside the new one. The view of current records shows
    // only the later, with document 44.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM nivra.records")), 2);
    EXPECT_EQ(scalar(QStringLiteral(
                  "SELECT document FROM nivra.current_records WHERE store_id='m2'")),
        44);
    EXPECT_TRUE(pusher.status().lastError.isEmpty());
}

// A wrong password: refused, and the text shown names neither password.
TEST_F(CentralServer, WrongPasswordIsAnErrorWithoutThePassword)
{
    StoreFixture f;
    QString why;
    ASSERT_TRUE(f.store.setCentralEnabled(true, &why));
    // One printed receipt gives the pusher something to deliver.
    f.printedReceipt(QStringLiteral("w1"), 1);
    CentralConfig c = config(QStringLiteral("m3"));
    c.password = QStringLiteral("yanlis-Parola-99");
    CentralPusher pusher(c, f.store.path());
    pusher.start();
    ASSERT_TRUE(waitFor([&] { return !pusher.status().lastError.isEmpty(); }));
    const QString text = pusher.status().lastError;
    // Looks for a part of the wrong password as well, so a shortened form of it in the text would
    // also fail the test.
    EXPECT_FALSE(text.contains(QStringLiteral("yanlis-Parola"))) << text.toStdString();
    EXPECT_FALSE(text.contains(m_pg.password())) << text.toStdString();
    // The reason shown to the operator is a fixed introduction followed by the translated driver
    // message.
    EXPECT_TRUE(text.startsWith(QStringLiteral("merkez veritabanına bağlanılamadı: kullanıcı adı ya "
                                                "da parola yanlış")))
        << text.toStdString();
}

// A centre that takes the connection and never answers: the store goes on writing meanwhile,
// and the pusher gives up within its connection timeout with a reason, and stops when told.
TEST(CentralStalled, TheStoreNeverWaitsAndThePusherGivesUp)
{
    QTcpServer blackHole; // the kernel completes the handshake; nothing ever answers
    // Port 0 lets the system choose a free port. The server is never asked to accept a connection,
    // so a client gets through the handshake and then waits for an answer.
    ASSERT_TRUE(blackHole.listen(QHostAddress::LocalHost, 0));
    StoreFixture f;
    QString why;
    ASSERT_TRUE(f.store.setCentralEnabled(true, &why));
    CentralConfig c;
    c.enabled = true;
    c.host = QStringLiteral("127.0.0.1");
    c.port = blackHole.serverPort();
    c.database = QStringLiteral("zincir");
    c.user = QStringLiteral("u");
    c.password = QStringLiteral("gizli-Parola-1");
    c.sslMode = QStringLiteral("disable");
    c.storeId = QStringLiteral("m9");
    c.pushSeconds = 1;
    CentralPusher pusher(c, f.store.path());
    pusher.start();
    // A hundred receipts, each inserted and finished, while the pusher hangs on its connection. If
    // the store waited for the pusher, this loop would outlast the connection timeout and the
    // error would already be set below.
    for (int i = 0; i < 100; ++i) {
        f.printedReceipt(QStringLiteral("s%1").arg(i), i + 1);
    }
    // All written while the pusher still waits for its first answer.
    EXPECT_TRUE(pusher.status().lastError.isEmpty());
    EXPECT_EQ(f.store.backlog(), 100);
    const QDeadlineTimer deadline(60000);
    // The 60 seconds only bound the test. The pusher's own timeout should end the loop well
    // before, and if it doesn't, the check on the text fails with an empty string.
    while (pusher.status().lastError.isEmpty() && !deadline.hasExpired())
        QThread::msleep(100);
    const QString text = pusher.status().lastError;
    EXPECT_TRUE(text.contains(QStringLiteral("sunucu zamanında yanıt vermedi"))) << text.toStdString();
    EXPECT_FALSE(text.contains(c.password));
    // stop() must return even though the server is still silent. Afterwards the backlog is counted
    // once more, to show that giving up and stopping dropped no entry.
    pusher.stop();
    EXPECT_EQ(f.store.backlog(), 100) << "nothing shipped, nothing lost";
}

// A centre migrated by a newer service is left alone: nothing written, the backlog kept, and
// the operator told to update.
TEST_F(CentralServer, ANewerCentralSchemaIsNotWritten)
{
    StoreFixture f;
    QString why;
    ASSERT_TRUE(f.store.setCentralEnabled(true, &why));
    f.printedReceipt(QStringLiteral("n0"), 2);
    {
        // The first pusher creates the schema and ships one record, so there is a version table to
        // raise and a row count to hold against later.
        CentralPusher pusher(config(QStringLiteral("m4")), f.store.path());
        pusher.start();
        ASSERT_TRUE(waitFor([&] { return f.store.backlog() == 0; }));
        EXPECT_EQ(pusher.status().schema, service::kCentralSchemaVersion);
    }
    // RETURNING makes the insert yield a row, so scalar() can both run it and confirm the value.
    // The centre now looks one version ahead of this service.
    ASSERT_EQ(scalar(QStringLiteral("INSERT INTO nivra.schema_version VALUES (%1) RETURNING version")
                         .arg(service::kCentralSchemaVersion + 1)),
        service::kCentralSchemaVersion + 1);
    // Finished while no pusher is running, so it waits in the outbox for the second one, which
    // checks the schema on a fresh start.
    f.printedReceipt(QStringLiteral("n1"), 3);
    CentralPusher pusher(config(QStringLiteral("m4")), f.store.path());
    pusher.start();
    ASSERT_TRUE(waitFor([&] { return !pusher.status().lastError.isEmpty(); }));
    EXPECT_TRUE(pusher.status().lastError.contains(QStringLiteral("hizmeti güncelleyin")))
        << pusher.status().lastError.toStdString();
    // The new record is still queued, ready to ship once the service has been updated, and the
    // centre still holds just the one from before.
    EXPECT_EQ(f.store.backlog(), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM nivra.records")), 1) << "only the first";
}
