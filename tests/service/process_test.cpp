// nivra-fp300d against the virtual printer: every receipt printed once, whatever fails when.
#include "harness.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace svctest;

namespace {

Headers keyed(const QString& key)
{
    return { { "Idempotency-Key", key.toUtf8() } };
}

std::string text(const Reply& r)
{
    return QStringLiteral("HTTP %1 %2 %3")
        .arg(r.status)
        .arg(QString::fromUtf8(r.body), r.failure)
        .toStdString();
}

// Rows in the service's store, read directly: what the service recorded.
int storedRows(const QString& databasePath)
{
    if (!QFile::exists(databasePath))
        return 0;
    const QString name = QUuid::createUuid().toString();
    int n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM requests")) && q.next())
                n = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return n;
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // A virtual printer; the test fails when it does not start.
    Printer* printer(const QString& name, const QStringList& extra = {}, int port = 0)
    {
        m_printers.push_back(std::make_unique<Printer>(m_dir.path(), name, extra));
        QString why;
        EXPECT_TRUE(m_printers.back()->start(&why, port)) << why.toStdString();
        return m_printers.back().get();
    }

    Service& service(const QList<PrinterEntry>& printers, const QStringList& lines = {})
    {
        m_service = std::make_unique<Service>(m_dir.path());
        m_service->configure(printers, lines);
        QString why;
        EXPECT_TRUE(m_service->start(&why)) << why.toStdString();
        return *m_service;
    }

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<Printer>> m_printers;
    std::unique_ptr<Service> m_service;
};

// Twenty tills at once, 25 keyed receipts each: every receipt is printed exactly once and every
// till learns its own document number.
TEST_F(ServiceTest, TwentyClientsEachReceiptPrintedOnceWithItsDocumentNumber)
{
    Printer* p = printer(QStringLiteral("fp"));
    Service& s = service({ { QStringLiteral("kasa"), p->port() } });
    constexpr int kClients = 20;
    constexpr int kReceipts = 25;
    struct Got {
        QString name;
        int status = 0;
        int document = 0;
        std::string detail;
    };
    std::vector<std::vector<Got>> got(kClients);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back(QThread::create([&, c] {
            for (int r = 0; r < kReceipts; ++r) {
                const QString name = QStringLiteral("C%1R%2")
                                         .arg(c, 2, 10, QChar(u'0'))
                                         .arg(r, 2, 10, QChar(u'0'));
                const Reply reply = http(s.port(), "POST", "/printers/kasa/receipt?wait=120",
                    receiptBody(name), keyed(QStringLiteral("till-%1").arg(name)));
                got[size_t(c)].push_back({ name, reply.status,
                    reply.json().value(QStringLiteral("document")).toInt(), text(reply) });
            }
        }));
        threads.back()->start();
    }
    for (auto& t : threads)
        t->wait();

    const QString journal = p->journal();
    QSet<int> documents;
    for (const auto& client : got) {
        ASSERT_EQ(client.size(), size_t(kReceipts));
        for (const Got& g : client) {
            EXPECT_EQ(g.status, 200) << g.name.toStdString() << ": " << g.detail;
            EXPECT_EQ(completedWith(journal, QStringLiteral("\n") + g.name + u' '), 1)
                << g.name.toStdString();
            EXPECT_GT(g.document, 0) << g.detail;
            // The number the till got is the document its line was printed on.
            EXPECT_TRUE(journal.contains(
                QStringLiteral("BELGE NO: %1").arg(g.document, 4, 10, QChar(u'0'))))
                << g.detail;
            documents.insert(g.document);
        }
    }
    EXPECT_EQ(documents.size(), kClients * kReceipts);
    EXPECT_EQ(completedDocuments(journal), kClients * kReceipts);
}

// The till's connection dropped before the answer came: the same key again gets the outcome of
// the first sending, and the printer printed once.
TEST_F(ServiceTest, KeySentAgainAfterTheAnswerWasLostPrintsOnce)
{
    Printer* p = printer(QStringLiteral("fp"));
    Service& s = service({ { QStringLiteral("kasa"), p->port() } });
    const QByteArray body = receiptBody(QStringLiteral("KAYIP"));
    ASSERT_TRUE(sendAndHangUp(
        s.port(), "POST", "/printers/kasa/receipt", body, keyed(QStringLiteral("lost-1"))));
    const Reply again = http(
        s.port(), "POST", "/printers/kasa/receipt?wait=120", body, keyed(QStringLiteral("lost-1")));
    ASSERT_EQ(again.status, 200) << text(again);
    const Reply third
        = http(s.port(), "POST", "/printers/kasa/receipt", body, keyed(QStringLiteral("lost-1")));
    ASSERT_EQ(third.status, 200) << text(third);
    EXPECT_EQ(third.header("Idempotent-Replayed"), "true");
    EXPECT_EQ(third.json().value(QStringLiteral("document")),
        again.json().value(QStringLiteral("document")));
    EXPECT_EQ(completedWith(p->journal(), QStringLiteral("KAYIP")), 1);
    const Reply record = http(s.port(), "GET", "/receipts/lost-1");
    ASSERT_EQ(record.status, 200) << text(record);
    EXPECT_EQ(record.json().value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    EXPECT_EQ(record.json().value(QStringLiteral("attempts")).toInt(), 1);
}

// The service is killed with SIGKILL while the printer works on a receipt, at two moments: the
// document begun, and the receipt finished but not yet answered. After a restart the same key
// returns the receipt's outcome, and the receipt is on the roll exactly once.
TEST_F(ServiceTest, ServiceKilledMidReceiptThenRestartedPrintsOnce)
{
    const struct {
        const char* name;
        const char* marker; // the journal line after which the service is killed
    } cases[] = {
        { "document begun", ">>> BELGE BAŞLADI" },
        { "receipt finished, answer not sent", ">>> BELGE TAMAMLANDI" },
    };
    // Printing time per line keeps the printer busy (and the service waiting) after each step,
    // long enough for the kill to land inside it.
    Printer* p = printer(
        QStringLiteral("fp"), { QStringLiteral("--line-delay-ms"), QStringLiteral("200") });
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        Service& s = service({ { QStringLiteral("kasa"), p->port() } });
        const QString name = QStringLiteral("OLDUR%1").arg(round);
        const QString key = QStringLiteral("kill-%1").arg(round);
        const QByteArray body = receiptBody(name, 4);
        const int before = int(p->journal().count(QString::fromUtf8(c.marker)));
        ASSERT_TRUE(sendAndHangUp(s.port(), "POST", "/printers/kasa/receipt", body, keyed(key)));
        ASSERT_TRUE(waitForFileText(p->journalPath(), QString::fromUtf8(c.marker), before + 1));
        s.killHard();

        Service& restarted = service({ { QStringLiteral("kasa"), p->port() } });
        const Reply r
            = http(restarted.port(), "POST", "/printers/kasa/receipt?wait=120", body, keyed(key));
        ASSERT_EQ(r.status, 200) << text(r);
        const QString journal = p->journal();
        EXPECT_EQ(completedWith(journal, name), 1);
        const int document = r.json().value(QStringLiteral("document")).toInt();
        EXPECT_TRUE(journal.contains(QStringLiteral("BELGE TAMAMLANDI NO:%1").arg(document)))
            << text(r);
        // And once more: from the record, not the printer.
        const Reply again
            = http(restarted.port(), "POST", "/printers/kasa/receipt", body, keyed(key));
        EXPECT_EQ(again.json().value(QStringLiteral("document")).toInt(), document) << text(again);
        EXPECT_EQ(completedWith(p->journal(), name), 1);
        restarted.killHard();
    }
}

// The printer dies while it prints a receipt and comes back: the request ends as failed (nothing
// on the roll) or done (once on the roll), and a repeat of its key never prints it twice.
TEST_F(ServiceTest, PrinterKilledMidReceiptEndsFailedOrDoneNeverTwice)
{
    const QStringList slow { QStringLiteral("--line-delay-ms"), QStringLiteral("200") };
    Printer* p = printer(QStringLiteral("fp"), slow);
    const int port = p->port();
    Service& s = service({ { QStringLiteral("kasa"), port } });
    const QByteArray body = receiptBody(QStringLiteral("YARIM"), 4);
    const Reply queued = http(
        s.port(), "POST", "/printers/kasa/receipt?wait=0", body, keyed(QStringLiteral("half")));
    ASSERT_EQ(queued.status, 202) << text(queued);
    const QString task = queued.json().value(QStringLiteral("task")).toString();
    ASSERT_TRUE(waitForFileText(p->journalPath(), QStringLiteral(">>> BELGE BAŞLADI")));
    p->killHard();
    Printer* back = printer(QStringLiteral("fp"), slow, port);
    ASSERT_EQ(back->port(), port);

    // Asking for the printer's state connects, and connecting settles what the link left open.
    const Reply status = http(s.port(), "GET", "/printers/kasa?wait=120");
    ASSERT_EQ(status.status, 200) << text(status);
    EXPECT_FALSE(status.json().value(QStringLiteral("documentOpen")).toBool()) << text(status);
    const Reply t = http(s.port(), "GET", ("/tasks/" + task).toUtf8());
    ASSERT_EQ(t.status, 200) << text(t);
    const QString state = t.json().value(QStringLiteral("state")).toString();
    const int printed = completedWith(back->journal(), QStringLiteral("YARIM"));
    if (state == QLatin1String("done"))
        EXPECT_EQ(printed, 1) << text(t);
    else
        EXPECT_TRUE(state == QLatin1String("failed") && printed == 0) << text(t);

    const Reply again = http(
        s.port(), "POST", "/printers/kasa/receipt?wait=120", body, keyed(QStringLiteral("half")));
    ASSERT_EQ(again.status, 200) << text(again);
    EXPECT_EQ(completedWith(back->journal(), QStringLiteral("YARIM")), 1);
}

// One printer is stuck printing a very long receipt; the other's receipts go through meanwhile.
TEST_F(ServiceTest, AStuckPrinterDoesNotHoldUpTheOther)
{
    // A minute per printed line: the stuck printer's receipt outlasts the test.
    Printer* stuck = printer(
        QStringLiteral("stuck"), { QStringLiteral("--line-delay-ms"), QStringLiteral("60000") });
    Printer* good = printer(QStringLiteral("good"));
    Service& s = service(
        { { QStringLiteral("stuck"), stuck->port() }, { QStringLiteral("good"), good->port() } });
    const Reply held = http(s.port(), "POST", "/printers/stuck/receipt?wait=0",
        receiptBody(QStringLiteral("BEKLE")), keyed(QStringLiteral("stuck-1")));
    ASSERT_EQ(held.status, 202) << text(held);
    ASSERT_TRUE(waitForFileText(stuck->journalPath(), QStringLiteral(">>> BELGE BAŞLADI")));
    for (int i = 0; i < 10; ++i) {
        const Reply r = http(s.port(), "POST", "/printers/good/receipt?wait=120",
            receiptBody(QStringLiteral("GEC%1").arg(i)), keyed(QStringLiteral("good-%1").arg(i)));
        ASSERT_EQ(r.status, 200) << text(r);
    }
    EXPECT_EQ(completedDocuments(good->journal()), 10);
    const Reply t = http(s.port(), "GET",
        ("/tasks/" + held.json().value(QStringLiteral("task")).toString()).toUtf8());
    EXPECT_EQ(t.json().value(QStringLiteral("state")).toString(), QStringLiteral("printing"))
        << text(t);
}

// A printer that answers nothing, and one that is not there: their errors, nothing printed, and
// the same key may try again later.
TEST_F(ServiceTest, SilentAndAbsentPrintersGiveTheirErrors)
{
    // A printer that takes the connection and never says a word: the kernel completes the
    // connections on this listener, nobody reads them. (A printer that runs the request and
    // answers late is not silent: the driver resumes the link and gets its kept answer.)
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    Printer* gone = printer(QStringLiteral("gone"));
    const int gonePort = gone->port();
    gone->killHard();
    Service& s = service({ { QStringLiteral("silent"), int(silent.serverPort()) },
        { QStringLiteral("gone"), gonePort } });
    const struct {
        const char* printer;
        int status;
        const char* error;
    } cases[] = {
        { "silent", 504, "silent" },
        { "gone", 503, "unreachable" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        const QByteArray path = QByteArray("/printers/") + c.printer + "/receipt?wait=120";
        const Reply r = http(s.port(), "POST", path, receiptBody(QStringLiteral("YOK")),
            keyed(QLatin1String(c.printer)));
        EXPECT_EQ(r.status, c.status) << text(r);
        EXPECT_EQ(r.json().value(QStringLiteral("error")).toString(), QLatin1String(c.error))
            << text(r);
        const Reply t = http(s.port(), "GET", ("/receipts/" + QByteArray(c.printer)));
        EXPECT_EQ(t.json().value(QStringLiteral("state")).toString(), QStringLiteral("failed"))
            << text(t);
    }
}

// Requests the service turns down: each its error, and nothing stored or printed.
TEST_F(ServiceTest, RefusedRequestsStoreNothing)
{
    Printer* p = printer(QStringLiteral("fp"));
    Service& s = service({ { QStringLiteral("kasa"), p->port() } },
        { QStringLiteral("MAXBODYBYTES=4096"), QStringLiteral("MAXLINES=5") });
    const QByteArray line = R"({"name":"A","quantity":1,"price":1,"vat":8})";
    QByteArray sixLines = "{\"lines\":[" + line;
    for (int i = 0; i < 5; ++i)
        sixLines += "," + line;
    sixLines += "]}";
    const struct {
        const char* name;
        QByteArray method, path, body;
        int status;
        const char* error;
        const char* mentions; // the field or reason the message must name
    } cases[] = {
        { "not JSON", "POST", "/printers/kasa/receipt", "{lines:", 400, "bad_request", "JSON" },
        { "no lines", "POST", "/printers/kasa/receipt", R"({"cash":1})", 400, "bad_request",
            "lines" },
        { "empty lines", "POST", "/printers/kasa/receipt", R"({"lines":[]})", 400, "bad_request",
            "lines" },
        { "price not a number", "POST", "/printers/kasa/receipt",
            R"({"lines":[{"name":"A","quantity":1,"price":"bir","vat":8}]})", 400, "bad_request",
            "lines[0].price" },
        { "negative quantity", "POST", "/printers/kasa/receipt",
            R"({"lines":[{"name":"A","quantity":-1,"price":1,"vat":8}]})", 400, "bad_request",
            "lines[0].quantity" },
        { "too many decimals", "POST", "/printers/kasa/receipt",
            R"({"lines":[{"name":"A","quantity":1,"price":1.00001,"vat":8}]})", 400, "bad_request",
            "lines[0].price" },
        { "missing name", "POST", "/printers/kasa/receipt",
            R"({"lines":[{"quantity":1,"price":1,"vat":8}]})", 400, "bad_request",
            "lines[0].name" },
        { "unknown field", "POST", "/printers/kasa/receipt",
            R"({"lines":[{"name":"A","quantity":1,"price":1,"vat":8,"discount":1}]})", 400,
            "bad_request", "lines[0].discount" },
        { "payments short", "POST", "/printers/kasa/receipt",
            R"({"lines":[{"name":"A","quantity":1,"price":10,"vat":8}],"cash":5})", 400,
            "bad_request", "cash" },
        // The sale's rules, the same as the printer's: refused before anything is recorded.
        { "line rounds to 0.00", "POST", "/printers/kasa/receipt",
            R"({"lines":[{"name":"SAKIZ","quantity":0.001,"price":0.0001,"vat":8}]})", 400,
            "bad_request", "lines[0].price: sat" },
        { "format character in a name", "POST", "/printers/kasa/receipt",
            "{\"lines\":[{\"name\":\"SU\u202e\",\"quantity\":1,\"price\":1,\"vat\":8}]}", 400,
            "bad_request", "lines[0].name" },
        { "name that prints blank", "POST", "/printers/kasa/receipt",
            "{\"lines\":[{\"name\":\"\u200b\",\"quantity\":1,\"price\":1,\"vat\":8}]}", 400,
            "bad_request", "lines[0].name" },
        { "name past the roll", "POST", "/printers/kasa/receipt",
            R"({"lines":[{"name":"ABCDEFGHIJKLMNOPQRSTUV","quantity":1,"price":1,"vat":8}]})", 400,
            "bad_request", "21 karakter" },
        // The printer takes no payment above 100,000,000.00; the service used to take
        // 999,999,999.99.
        { "cash over the printer's limit", "POST", "/printers/kasa/receipt",
            R"({"lines":[{"name":"A","quantity":1,"price":1,"vat":8}],"cash":100000000.01})", 400,
            "bad_request", "cash" },
        { "over the line limit", "POST", "/printers/kasa/receipt", sixLines, 400, "bad_request",
            "5" },
        { "oversize body", "POST", "/printers/kasa/receipt",
            "{\"lines\":[{\"name\":\"" + QByteArray(5000, 'A')
                + "\",\"quantity\":1,\"price\":1,\"vat\":8}]}",
            413, "too_large", "4096" },
        { "unknown printer", "POST", "/printers/yok/receipt", receiptBody(QStringLiteral("A")), 404,
            "not_found", "yok" },
        { "unknown printer report", "POST", "/printers/yok/z-report", "", 404, "not_found", "yok" },
        { "report with parameters", "POST", "/printers/kasa/z-report", R"({"copies":2})", 400,
            "bad_request", "copies" },
        { "bad wait", "POST", "/printers/kasa/receipt?wait=-1", receiptBody(QStringLiteral("A")),
            400, "bad_request", "wait" },
        { "logo line too long", "PUT", "/printers/kasa/logo",
            "{\"lines\":[\"" + QByteArray(49, 'X') + "\"]}", 400, "bad_request", "lines[0]" },
        { "unknown task", "GET", "/tasks/nope", "", 404, "not_found", "nope" },
        { "unknown receipt key", "GET", "/receipts/nope", "", 404, "not_found", "nope" },
        { "unknown path", "GET", "/nowhere", "", 404, "not_found", "/nowhere" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = http(s.port(), c.method, c.path, c.body, keyed(QStringLiteral("refused")));
        EXPECT_EQ(r.status, c.status) << text(r);
        EXPECT_EQ(r.json().value(QStringLiteral("error")).toString(), QLatin1String(c.error))
            << text(r);
        EXPECT_TRUE(r.json()
                        .value(QStringLiteral("message"))
                        .toString()
                        .contains(QLatin1String(c.mentions)))
            << text(r);
    }
    EXPECT_EQ(storedRows(s.databasePath()), 0);
    EXPECT_EQ(startsIn(p->journal()), 0);

    // A key already used for another receipt: 409, the first receipt's record untouched.
    const Reply first = http(s.port(), "POST", "/printers/kasa/receipt",
        receiptBody(QStringLiteral("ILK")), keyed(QStringLiteral("used")));
    ASSERT_EQ(first.status, 200) << text(first);
    const Reply reused = http(s.port(), "POST", "/printers/kasa/receipt",
        receiptBody(QStringLiteral("IKINCI")), keyed(QStringLiteral("used")));
    EXPECT_EQ(reused.status, 409) << text(reused);
    EXPECT_EQ(
        reused.json().value(QStringLiteral("error")).toString(), QStringLiteral("key_reused"));
    EXPECT_EQ(storedRows(s.databasePath()), 1);
    EXPECT_EQ(completedWith(p->journal(), QStringLiteral("IKINCI")), 0);
}

// A rate the printer has without a department (25 %: nine rates, eight departments) is refused
// before the header: no fiscal document is opened and voided for it, however often it is sent.
TEST_F(ServiceTest, ARateWithoutADepartmentCostsNoDocument)
{
    Printer* p = printer(QStringLiteral("fp"));
    Service& s = service({ { QStringLiteral("kasa"), p->port() } });
    const QByteArray body = R"({"lines":[{"name":"KOLONYA","quantity":1,"price":5,"vat":25}]})";
    for (int i = 0; i < 3; ++i) {
        const Reply r = http(s.port(), "POST", "/printers/kasa/receipt", body,
            keyed(QStringLiteral("kolonya-%1").arg(i)));
        EXPECT_EQ(r.status, 422) << text(r);
        EXPECT_TRUE(r.json()
                        .value(QStringLiteral("message"))
                        .toString()
                        .startsWith(QStringLiteral("lines[0].vat: %25 oranında")))
            << text(r);
    }
    EXPECT_EQ(startsIn(p->journal()), 0);
    EXPECT_FALSE(p->journal().contains(QStringLiteral("İPTAL")));
}

// Off loopback the service needs a token, and with one every request must carry it.
TEST_F(ServiceTest, TokenGuardsTheService)
{
    Printer* p = printer(QStringLiteral("fp"));
    {
        Service bare(m_dir.path());
        bare.configure({ { QStringLiteral("kasa"), p->port() } });
        QString output;
        // It refuses before it listens or opens its store.
        EXPECT_NE(
            bare.runToEnd(&output, { QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0") }), 0);
        EXPECT_TRUE(output.contains(QStringLiteral("TOKEN"))) << output.toStdString();
        EXPECT_FALSE(QFile::exists(bare.databasePath()));
    }
    Service& s = service(
        { { QStringLiteral("kasa"), p->port() } }, { QStringLiteral("TOKEN=s3cret-token") });
    const struct {
        const char* name;
        QByteArray authorization;
        int status;
    } cases[] = {
        { "none", "", 401 },
        { "wrong", "Bearer s3cret-tokem", 401 },
        { "prefix of the token", "Bearer s3cret", 401 },
        { "not bearer", "Basic s3cret-token", 401 },
        { "right", "Bearer s3cret-token", 200 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers h = keyed(QStringLiteral("tok-%1").arg(QLatin1String(c.name)));
        if (!c.authorization.isEmpty())
            h.append({ "Authorization", c.authorization });
        const Reply r = http(
            s.port(), "POST", "/printers/kasa/receipt", receiptBody(QStringLiteral("JETON")), h);
        EXPECT_EQ(r.status, c.status) << text(r);
    }
    EXPECT_EQ(storedRows(s.databasePath()), 1);
    EXPECT_EQ(completedWith(p->journal(), QStringLiteral("JETON")), 1);
}

// ?wait=0 answers at once with a task; the outcome is there later under the task and the key.
TEST_F(ServiceTest, WaitZeroAnswersWithATaskThatLaterHoldsTheOutcome)
{
    Printer* p = printer(QStringLiteral("fp"));
    Service& s = service({ { QStringLiteral("kasa"), p->port() } });
    const QByteArray body = receiptBody(QStringLiteral("SONRA"));
    const Reply accepted = http(
        s.port(), "POST", "/printers/kasa/receipt?wait=0", body, keyed(QStringLiteral("later")));
    ASSERT_EQ(accepted.status, 202) << text(accepted);
    const QString task = accepted.json().value(QStringLiteral("task")).toString();
    EXPECT_EQ(accepted.header("Location"), ("/tasks/" + task).toUtf8());
    // The same key waits for the same task instead of printing again.
    const Reply done = http(
        s.port(), "POST", "/printers/kasa/receipt?wait=120", body, keyed(QStringLiteral("later")));
    ASSERT_EQ(done.status, 200) << text(done);
    EXPECT_EQ(done.json().value(QStringLiteral("task")).toString(), task);
    const Reply t = http(s.port(), "GET", ("/tasks/" + task).toUtf8());
    EXPECT_EQ(t.json().value(QStringLiteral("state")).toString(), QStringLiteral("done"))
        << text(t);
    EXPECT_EQ(t.json().value(QStringLiteral("result")).toObject().value(QStringLiteral("document")),
        done.json().value(QStringLiteral("document")));
    EXPECT_EQ(completedWith(p->journal(), QStringLiteral("SONRA")), 1);
}

// The printer over its serial link (a pseudo-terminal): a receipt, its number, the listing.
TEST_F(ServiceTest, ReceiptOverTheSerialLink)
{
    Printer* p = printer(QStringLiteral("fp"), { QStringLiteral("--pty") });
    ASSERT_FALSE(p->ptyPath().isEmpty());
    PrinterEntry e { QStringLiteral("seri"), 0, p->ptyPath() };
    Service& s = service({ e });
    const Reply r = http(s.port(), "POST", "/printers/seri/receipt?wait=120",
        receiptBody(QStringLiteral("SERI")), keyed(QStringLiteral("serial-1")));
    ASSERT_EQ(r.status, 200) << text(r);
    EXPECT_EQ(r.json().value(QStringLiteral("total")).toString(), QStringLiteral("15.00"));
    EXPECT_EQ(completedWith(p->journal(), QStringLiteral("SERI")), 1);
    const Reply list = http(s.port(), "GET", "/receipts?printer=seri");
    ASSERT_EQ(list.status, 200) << text(list);
    const QJsonArray receipts = list.json().value(QStringLiteral("receipts")).toArray();
    ASSERT_EQ(receipts.size(), 1);
    EXPECT_EQ(
        receipts[0].toObject().value(QStringLiteral("key")).toString(), QStringLiteral("serial-1"));
}

} // namespace
