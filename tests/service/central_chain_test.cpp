// A chain of three stores, each a service with its own virtual printer, shipping to one
// PostgreSQL while tills print keyed receipts with retries, a store's service dies in the middle
// of a push (after the centre committed, before its outbox knew), another is killed at random,
// and the centre is stopped for a while. At the end the centre holds every store's records
// exactly, every version of each once, and each store's totals equal its printer's journal.
#include "harness.h"

#include "tests/support/pgserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace svctest;

namespace {

// Three stores with two tills each give six till threads. Their results lie in flat vectors at s *
// kTillsPerStore + t, so store 2, till 1 has slot 5.
constexpr int kStores = 3;
constexpr int kTillsPerStore = 2;

// One shape for both sides of the comparison: filled from a store's SQLite file and from the
// centre's view, then compared field by field. Version 0 means that the record never became final.
struct Row {
    int version = 0;
    QString state;
    int document = 0;
    // Rows read from a store's file keep -1 here. Money is compared through the daily totals and
    // the printer's journal instead.
    qint64 total = -1; // kuruş; -1: none
};

// task -> its current version, from a store's own file.
QHash<QString, Row> storeRecords(const QString& path)
{
    QHash<QString, Row> out;
    // Qt keeps connections in a registry shared by the whole process, so a random name keeps this
    // one from replacing another.
    const QString name = QUuid::createUuid().toString();
    {
        // The inner scope destroys the query and the database handle before removeDatabase(),
        // which must not be called while a handle still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // The service is still running on this file, so the test opens it for reading only. The
        // option has to be set before open() to take effect. If opening fails the result is an
        // empty hash, which later shows up as a count that doesn't match the receipts asked for.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT task, version, state, result FROM requests"));
            while (q.next()) {
                // A result that is missing or isn't a JSON object becomes an empty object and
                // gives document 0, the same value the centre's query puts in place of a null
                // document.
                const QJsonObject result = QJsonDocument::fromJson(q.value(3).toByteArray()).object();
                Row r { q.value(1).toInt(), q.value(2).toString(),
                    result.value(QStringLiteral("document")).toInt(), -1 };
                out.insert(q.value(0).toString(), r);
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

class CentralChain : public ::testing::Test {
protected:
    // PostgreSQL comes up first because its port and login go into every store's settings, and
    // each printer starts before its service is configured for the same reason. Each store gets
    // its own directory, printer and STORE id, so the centre is all they share.
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_pg.start(&why)) << why.toStdString();
        for (int s = 0; s < kStores; ++s) {
            const QString dir = m_dir.filePath(QStringLiteral("magaza-%1").arg(s + 1));
            ASSERT_TRUE(QDir().mkpath(dir));
            m_printers.push_back(std::make_unique<Printer>(dir, QStringLiteral("fp")));
            ASSERT_TRUE(m_printers.back()->start(&why)) << why.toStdString();
            m_services.push_back(std::make_unique<Service>(dir));
            m_services.back()->configure({ { QStringLiteral("kasa"), m_printers.back()->port() } },
                { QStringLiteral("[CENTRAL]"), QStringLiteral("HOST=127.0.0.1"),
                    QStringLiteral("PORT=%1").arg(m_pg.port()),
                    QStringLiteral("DATABASE=%1").arg(m_pg.database()),
                    QStringLiteral("USER=%1").arg(m_pg.user()),
                    QStringLiteral("PASSWORD=%1").arg(m_pg.password()),
                    QStringLiteral("SSLMODE=disable"), QStringLiteral("STORE=magaza-%1").arg(s + 1),
                    QStringLiteral("PUSHSECONDS=1") });
            startService(s);
        }
    }
    // Services go before the printers they talk to. PostgreSQL and the temporary directory are
    // plain members and outlive both, being destroyed with the fixture.
    void TearDown() override
    {
        m_services.clear();
        m_printers.clear();
    }

    // Starts or restarts a store's service, with a fault to inject if one is given. Used for the
    // first start and after every kill, so it is also the one place that publishes the port.
    void startService(int s, const QString& fault = {})
    {
        Service& svc = *m_services[size_t(s)];
        // The environment is rebuilt from the test's own each time, so a fault given for one start
        // does not carry over to the next. The explicit remove also covers a variable set in the
        // shell that runs the test.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (fault.isEmpty())
            env.remove(QStringLiteral("NIVRA_CENTRAL_FAULT"));
        else
            env.insert(QStringLiteral("NIVRA_CENTRAL_FAULT"), fault);
        // Has to come before start(): QProcess hands the environment over when the process is
        // launched.
        svc.process().setProcessEnvironment(env);
        QString why;
        ASSERT_TRUE(svc.start(&why)) << why.toStdString();
        // Tills read this from their own threads, and a restarted service may listen on a
        // different port, hence the atomic.
        m_ports[s] = svc.port();
    }

    // A till: receipts one after another until the chaos is over, each retried under its key
    // until the service answers 200 (it may be down, killed mid-answer, or settling).
    void till(int store, int till, std::vector<QString>* failures, int* receipts)
    {
        // The stop flag is looked at between receipts only. A receipt once begun is followed to
        // its 200 or its deadline, so stopping the tills leaves no request half way through its
        // retries.
        for (int r = 0; !m_stop.load(); ++r) {
            // Unique across the chain: store 0, till 1, receipt 7 is S0T1R07. The name serves both
            // as the printed item and as the base of the key.
            const QString name = QStringLiteral("S%1T%2R%3").arg(store).arg(till).arg(r, 2, 10, QChar(u'0'));
            // Amounts that differ from receipt to receipt, so a lost or doubled one shows in a sum.
            const QByteArray body = QJsonDocument(QJsonObject { { QStringLiteral("lines"),
                                                      QJsonArray { QJsonObject {
                                                          { QStringLiteral("name"), name },
                                                          { QStringLiteral("quantity"), 1 },
                                                          { QStringLiteral("price"),
                                                              QStringLiteral("%1.%2")
                                                                  .arg(1 + store * 10 + till)
                                                                  .arg(r % 100, 2, 10, QChar(u'0')) },
                                                          { QStringLiteral("vat"), 8 } } } } })
                                        .toJson(QJsonDocument::Compact);
            // Made once per receipt, outside the retry loop. An attempt repeated after a lost
            // answer then counts as the same request; a fresh key per attempt would print a second
            // receipt.
            const QByteArray key = QStringLiteral("chain-%1").arg(name).toUtf8();
            const QDeadlineTimer deadline(120000);
            for (;;) {
                // The port is loaded again on every attempt, so a till waiting out a restart finds
                // the service at its new port.
                const Reply reply = http(quint16(m_ports[store].load()), "POST",
                    "/printers/kasa/receipt?wait=30", body, { { "Idempotency-Key", key } });
                if (reply.status == 200)
                    break;
                // Checked after an attempt, so at least one is made. The failure is stored as text
                // for the main thread to report, and the till moves on to its next receipt.
                if (deadline.hasExpired()) {
                    failures->push_back(QStringLiteral("%1: %2 %3")
                                            .arg(name)
                                            .arg(reply.status)
                                            .arg(QString::fromUtf8(reply.body)));
                    break;
                }
                QThread::msleep(100);
            }
            // Counts receipts asked for, once each however many attempts they took. The final
            // checks compare this with records and with paper, so a receipt given up on counts
            // too.
            ++*receipts;
            QThread::msleep(20);
        }
    }

    // A failing query marks the test as failed without ending it, and returns -1, which no
    // count(*) can equal.
    qint64 centralScalar(QSqlDatabase& db, const QString& sql)
    {
        QSqlQuery q(db);
        if (!q.exec(sql) || !q.next()) {
            ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
            return -1;
        }
        return q.value(0).toLongLong();
    }

    QTemporaryDir m_dir;
    testsupport::PgServer m_pg;
    std::vector<std::unique_ptr<Printer>> m_printers;
    std::vector<std::unique_ptr<Service>> m_services;
    // Starts at zero for each store and is filled by startService() before any till thread exists.
    std::atomic<int> m_ports[kStores] {};
    std::atomic<bool> m_stop { false };
};

} // namespace

TEST_F(CentralChain, EveryStoresRecordsReachTheCentreExactlyOnce)
{
    // Sized before the threads start, so the element addresses handed to the tills stay valid;
    // growing the vectors later would move them.
    std::vector<std::vector<QString>> failures(kStores * kTillsPerStore);
    std::vector<int> receipts(kStores * kTillsPerStore, 0);
    std::vector<std::unique_ptr<QThread>> tills;
    for (int s = 0; s < kStores; ++s)
        for (int t = 0; t < kTillsPerStore; ++t) {
            // s and t are captured by value because the loops change them while the thread is
            // already running.
            tills.emplace_back(QThread::create([this, s, t, &failures, &receipts] {
                const size_t i = size_t(s * kTillsPerStore + t);
                till(s, t, &failures[i], &receipts[i]);
            }));
            tills.back()->start();
        }

    // Store 1 dies twice at the worst moment of a push: the centre committed, the outbox not.
    for (int round = 0; round < 2; ++round) {
        // Time for the tills to leave something to push. The service is then killed and started
        // with the fault, so that the next push ends the process.
        QThread::msleep(1500);
        m_services[0]->killHard();
        startService(0, QStringLiteral("exit-after-commit"));
        QProcess& p = m_services[0]->process();
        const quint16 port = m_services[0]->port();
        // The process is expected to end by itself. With a push each second, 30 seconds is ample;
        // if it is still alive, its /central answer explains why it never pushed.
        EXPECT_TRUE(p.waitForFinished(30000))
            << "it never pushed: "
            << http(port, "GET", "/central").body.toStdString();
        // The exit code tells the injected exit from a crash or some other way of ending.
        EXPECT_EQ(p.exitCode(), 9);
        // Started without the fault, the service finds the committed batch still in its outbox and
        // sends it again. This repeat is what could double rows at the centre.
        startService(0);
    }
    // Store 2 is killed at random moments (it pushes every second).
    QRandomGenerator random(20261231);
    for (int k = 0; k < 3; ++k) {
        QThread::msleep(300 + random.bounded(900));
        m_services[1]->killHard();
        startService(1);
    }
    // The centre goes away for a while; the stores go on printing.
    QString why;
    ASSERT_TRUE(m_pg.stop(&why)) << why.toStdString();
    // Three seconds cover several push intervals, so pushes fall due while the server is away and
    // the backlog has to hold the records.
    QThread::msleep(3000);
    ASSERT_TRUE(m_pg.start(&why)) << why.toStdString();
    // The tills keep printing for a second after the centre returns, so new records arrive while
    // the old ones drain.
    QThread::msleep(1000);

    // Stop, then join, then read: the failures and receipts vectors are written by the tills
    // without locks, so they may be read only after every wait() has returned.
    m_stop = true;
    for (auto& t : tills)
        t->wait();
    for (const auto& f : failures)
        for (const QString& line : f)
            ADD_FAILURE() << "a till never got its receipt: " << line.toStdString();

    // Every store catches up once the centre is back.
    for (int s = 0; s < kStores; ++s) {
        const QDeadlineTimer deadline(90000);
        QJsonObject central;
        for (;;) {
            // A failed request yields no "backlog", and toInt(-1) keeps that from passing as an
            // empty one. Likewise lastError must be present and null: a missing key is undefined
            // in Qt's JSON, not null.
            central = http(quint16(m_ports[s].load()), "GET", "/central").json();
            if (central.value(QStringLiteral("backlog")).toInt(-1) == 0
                && central.value(QStringLiteral("lastError")).isNull())
                break;
            ASSERT_FALSE(deadline.hasExpired())
                << "store " << s + 1 << ": "
                << QJsonDocument(central).toJson(QJsonDocument::Compact).toStdString();
            QThread::msleep(200);
        }
    }

    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = m_pg.connect(name);
        ASSERT_TRUE(db.isOpen()) << db.lastError().text().toStdString();

        for (int s = 0; s < kStores; ++s) {
            const QString store = QStringLiteral("magaza-%1").arg(s + 1);
            // Read straight from the store's database file, so the comparison does not depend on
            // what the service reports about itself.
            const QHash<QString, Row> local = storeRecords(m_services[size_t(s)]->databasePath());
            // Every version of every record once: 1..v, none missing (the key makes twice
            // impossible), and the current one as the store has it.
            QHash<QString, Row> centre;
            QSqlQuery q(db);
            q.prepare(QStringLiteral(
                "SELECT task, count(*), max(version), min(version) FROM nivra.records "
                "WHERE store_id = ? GROUP BY task"));
            q.addBindValue(store);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
            while (q.next()) {
                // With versions unique per record, count = max together with min = 1 proves an
                // unbroken run. Versions 1 and 3 alone would give a count of 2 against a maximum
                // of 3.
                EXPECT_EQ(q.value(1).toInt(), q.value(2).toInt())
                    << store.toStdString() << " " << q.value(0).toString().toStdString();
                EXPECT_EQ(q.value(3).toInt(), 1);
            }
            // The second query takes the newest version of each record. Nulls become 0 for the
            // document and -1 for the total, the same "none" values that Row uses, and the total
            // is turned into kuruş.
            q.prepare(QStringLiteral("SELECT task, version, state, coalesce(document, 0), "
                                     "coalesce(total * 100, -1) FROM nivra.current_records "
                                     "WHERE store_id = ?"));
            q.addBindValue(store);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
            while (q.next())
                centre.insert(q.value(0).toString(),
                    Row { q.value(1).toInt(), q.value(2).toString(), q.value(3).toInt(),
                        q.value(4).toLongLong() });
            int finalLocal = 0;
            for (auto it = local.begin(); it != local.end(); ++it) {
                if (it->version == 0)
                    continue; // never final: nothing to ship
                ++finalLocal;
                // Fatal, because operator[] on this non-const hash would insert an empty row for a
                // missing key and so upset the size comparison after the loop.
                ASSERT_TRUE(centre.contains(it.key())) << store.toStdString() << " lacks "
                                                       << it.key().toStdString();
                const Row& c = centre[it.key()];
                EXPECT_EQ(c.version, it->version) << it.key().toStdString();
                EXPECT_EQ(c.state, it->state) << it.key().toStdString();
                EXPECT_EQ(c.document, it->document) << it.key().toStdString();
            }
            // The loop showed that the centre has every final local record; equal sizes now show
            // that it has no others.
            EXPECT_EQ(centre.size(), finalLocal) << store.toStdString() << ": a record the store has not";
            int asked = 0;
            for (int t = 0; t < kTillsPerStore; ++t)
                asked += receipts[size_t(s * kTillsPerStore + t)];
            // Guards against an empty pass: a store that had printed nothing would satisfy the
            // equalities below with zeros.
            EXPECT_GT(asked, 0) << store.toStdString();
            // Puts the number of receipts into the test report, to show how much load a run
            // produced.
            RecordProperty(store.toStdString() + "-receipts", asked);
            // One final record for each key asked for: retries made no extra records, and kills
            // left none unfinished.
            EXPECT_EQ(finalLocal, asked) << store.toStdString();

            // The store's totals at the centre are its printer's journal.
            int printed = 0;
            // The journal is the evidence independent of both databases. Its completed receipts
            // are counted into `printed` and their amounts summed in kuruş.
            const qint64 journal = completedTotal(m_printers[size_t(s)]->journal(), &printed);
            q.prepare(QStringLiteral("SELECT coalesce(sum(receipts), 0), coalesce(sum(total) * 100, 0) "
                                     "FROM nivra.daily_totals WHERE store_id = ?"));
            q.addBindValue(store);
            ASSERT_TRUE(q.exec() && q.next()) << q.lastError().text().toStdString();
            EXPECT_EQ(q.value(0).toInt(), printed) << store.toStdString();
            EXPECT_EQ(q.value(1).toLongLong(), journal) << store.toStdString();
            // Closes the circle: centre equals journal, and journal equals what the tills asked
            // for, so no retry or restart printed a receipt twice or lost one.
            EXPECT_EQ(printed, asked) << store.toStdString();
        }
        // Every outcome that was in doubt after a kill has been settled by now, so no store has an
        // unknown record left at the centre.
        EXPECT_EQ(centralScalar(db, QStringLiteral("SELECT count(*) FROM nivra.open_unknown")), 0);
        EXPECT_EQ(centralScalar(db, QStringLiteral("SELECT count(*) FROM nivra.stores")), kStores);
    }
    QSqlDatabase::removeDatabase(name);
}
