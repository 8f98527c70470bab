// What a till, an operator and another web page meet at the service's door: foreign pages are
// turned away, keys and parameters are checked before anything is recorded, an unknown record has
// a way out, and one store has one service.
#include "harness.h"

#include "service/requests.h"
#include "service/store.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

using namespace svctest;

namespace {

const QByteArray kLine = R"({"lines":[{"name":"SU","quantity":1,"price":1,"vat":8}]})";

class ServiceDoor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_printer = std::make_unique<Printer>(m_dir.path(), QStringLiteral("fp"));
        QString why;
        ASSERT_TRUE(m_printer->start(&why)) << why.toStdString();
    }
    Service& service(const QStringList& lines = {})
    {
        m_service = std::make_unique<Service>(m_dir.path());
        m_service->configure({ { QStringLiteral("kasa"), m_printer->port() } }, lines);
        QString why;
        EXPECT_TRUE(m_service->start(&why)) << why.toStdString();
        return *m_service;
    }
    // A receipt of kLine under `key` left printing by a service that was killed, with the
    // counters it recorded (none: nothing to settle it by).
    void leftPrinting(const QString& key, const std::optional<service::Snapshot>& before)
    {
        const service::Checked canonical = service::checkReceipt(kLine, 500);
        ASSERT_TRUE(canonical.error.isEmpty());
        service::Store store(m_dir.filePath(QStringLiteral("service.db")));
        QString why;
        ASSERT_TRUE(store.open(&why)) << why.toStdString();
        service::Request r;
        r.task = QStringLiteral("t-") + key;
        r.key = key;
        r.printer = QStringLiteral("kasa");
        r.operation = QStringLiteral("receipt");
        r.bodyHash = service::requestDigest(r.printer, r.operation, canonical.canonical);
        r.body = QJsonDocument(canonical.canonical).toJson(QJsonDocument::Compact);
        ASSERT_TRUE(store.insert(r, &why)) << why.toStdString();
        ASSERT_TRUE(store.markPrinting(r.task, before));
        store.closeThreadConnection();
    }
    static std::string text(const Reply& r)
    {
        return QStringLiteral("%1 %2 %3")
            .arg(r.status)
            .arg(QString::fromUtf8(r.body), r.failure)
            .toStdString();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<Printer> m_printer;
    std::unique_ptr<Service> m_service;
};

} // namespace

// A page on any site can post a form, a plain-text body or a script's request to 127.0.0.1, or
// rebind its own name to it: none of them prints.
TEST_F(ServiceDoor, AnotherWebPageCannotPrint)
{
    Service& s = service();
    const QByteArray own = "127.0.0.1:" + QByteArray::number(s.port());
    const struct {
        const char* what;
        QByteArray path;
        QByteArray body;
        Headers headers;
        int status;
    } cases[] = {
        { "script on another site", "/printers/kasa/receipt", kLine,
            { { "Origin", "https://evil.example" } }, 403 },
        { "sandboxed frame", "/printers/kasa/receipt", kLine, { { "Origin", "null" } }, 403 },
        { "form as text/plain", "/printers/kasa/receipt", kLine,
            { { "Content-Type", "text/plain" } }, 415 },
        { "urlencoded form", "/printers/kasa/z-report", "a=1",
            { { "Content-Type", "application/x-www-form-urlencoded" } }, 415 },
        { "no content type", "/printers/kasa/z-report", "", { { "Content-Type", "" } }, 415 },
        { "DNS rebinding", "/printers/kasa/z-report", "{}", { { "Host", "attacker.example" } },
            403 },
        { "rebinding with the port", "/printers/kasa/z-report", "{}",
            { { "Host", "attacker.example:" + QByteArray::number(s.port()) } }, 403 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = http(s.port(), "POST", c.path, c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << text(r);
    }
    const Reply read = http(s.port(), "GET", "/printers", {}, { { "Host", "attacker.example" } });
    EXPECT_EQ(read.status, 403) << text(read);
    EXPECT_EQ(startsIn(m_printer->journal()), 0);
    EXPECT_FALSE(m_printer->journal().contains(QStringLiteral("Z RAPORU")));

    // The admin page itself: its own origin, under the name it was loaded by.
    const Reply page = http(s.port(), "POST", "/printers/kasa/receipt", kLine,
        { { "Origin", "http://" + own }, { "Host", own } });
    EXPECT_EQ(page.status, 200) << text(page);
    EXPECT_EQ(completedWith(m_printer->journal(), QStringLiteral("SU")), 1);
}

TEST_F(ServiceDoor, KeysParametersAndMethodsAreCheckedBeforeAnythingIsRecorded)
{
    Service& s = service();
    const struct {
        const char* what;
        QByteArray method, path, body;
        Headers headers;
        int status;
        const char* mentions;
    } cases[] = {
        // An empty key used to print as if no key were sent: a retry could print twice.
        { "empty key", "POST", "/printers/kasa/receipt", kLine, { { "Idempotency-Key", "" } }, 400,
            "Idempotency-Key" },
        // Such a key could never be looked up at /receipts/{key}.
        { "key with a slash", "POST", "/printers/kasa/receipt", kLine,
            { { "Idempotency-Key", "kasa/12" } }, 400, "Idempotency-Key" },
        { "key with a percent", "POST", "/printers/kasa/receipt", kLine,
            { { "Idempotency-Key", "100%" } }, 400, "Idempotency-Key" },
        // A JSON reader keeps the last of two: "price":1,"price":900 printed 900.
        { "duplicate key", "POST", "/printers/kasa/receipt",
            R"({"lines":[{"name":"SU","quantity":1,"price":1,"price":900,"vat":8}]})", {}, 400,
            "lines[0].price" },
        { "duplicate key through an escape", "POST", "/printers/kasa/receipt",
            R"({"lines":[{"name":"SU","quantity":1,"price":1,"vat":8}],"cash":5,"\u0063ash":500})",
            {}, 400, "cash" },
        { "unknown parameter", "POST", "/printers/kasa/x-report?copies=2", "{}", {}, 400,
            "copies" },
        { "unknown parameter of a query", "GET", "/printers/kasa?verbose=1", {}, {}, 400,
            "verbose" },
        { "unknown listing parameter", "GET", "/receipts?sort=asc", {}, {}, 400, "sort" },
        { "POST /health", "POST", "/health", "{}", {}, 405, "GET" },
        { "DELETE /openapi.json", "DELETE", "/openapi.json", {}, {}, 405, "GET" },
        { "GET a printing operation", "GET", "/printers/kasa/receipt", {}, {}, 405, "POST" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = http(s.port(), c.method, c.path, c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << text(r);
        EXPECT_TRUE(r.json()
                        .value(QStringLiteral("message"))
                        .toString()
                        .contains(QLatin1String(c.mentions)))
            << text(r);
        if (c.status == 405) {
            EXPECT_EQ(r.header("Allow"), QByteArray(c.mentions));
        }
    }
    QString why;
    service::Store store(s.databasePath());
    ASSERT_TRUE(store.open(&why)) << why.toStdString();
    EXPECT_TRUE(store.list(service::ListFilter { QString(), {}, {}, {}, {}, 0, 10 }).isEmpty());
    EXPECT_EQ(startsIn(m_printer->journal()), 0);
}

TEST_F(ServiceDoor, TheBearerSchemeIsAnyCaseAndA401SaysWhatItWants)
{
    Service& s = service({ QStringLiteral("TOKEN=gizli-123") });
    const Reply none = http(s.port(), "GET", "/printers");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.header("WWW-Authenticate"), QByteArray("Bearer"));
    for (const QByteArray& scheme :
        { QByteArray("Bearer"), QByteArray("bearer"), QByteArray("BEARER") }) {
        const Reply r = http(
            s.port(), "GET", "/printers", {}, { { "Authorization", scheme + " gizli-123" } });
        EXPECT_EQ(r.status, 200) << scheme.toStdString() << ' ' << text(r);
    }
    const Reply wrong
        = http(s.port(), "GET", "/printers", {}, { { "Authorization", "Bearer GIZLI-123" } });
    EXPECT_EQ(wrong.status, 401);
}

// Every operation's key is a record, a report's too; and a record left unknown (the printer's
// counters could not tell) is resolved by the operator after reading the roll.
TEST_F(ServiceDoor, AnyKeyIsLookedUpAndAnUnknownRecordIsResolved)
{
    // A receipt the service was printing when it died, with no counters to settle it by.
    leftPrinting(QStringLiteral("lost-1"), std::nullopt);
    Service& s = service();
    Reply r;
    for (int i = 0; i < 100; ++i) {
        r = http(s.port(), "GET", "/receipts/lost-1");
        if (r.json().value(QStringLiteral("state")).toString() == QLatin1String("unknown")
            && !m_service->databasePath().isEmpty())
            break;
        QThread::msleep(50);
    }
    ASSERT_EQ(r.json().value(QStringLiteral("state")).toString(), QStringLiteral("unknown"))
        << text(r);
    // A repeat is answered from the record, never printed on its own.
    Reply again = http(
        s.port(), "POST", "/printers/kasa/receipt", kLine, { { "Idempotency-Key", "lost-1" } });
    EXPECT_EQ(again.status, 502) << text(again);

    const struct {
        const char* what;
        QByteArray body;
        int status;
    } bad[] = {
        { "no verdict", R"({"document":3})", 400 },
        { "not a boolean", R"({"printed":"evet"})", 400 },
        { "number of a receipt not printed", R"({"printed":false,"document":3})", 400 },
        { "document not a whole number", R"({"printed":true,"document":2.5})", 400 },
        { "unknown field", R"({"printed":true,"note":"x"})", 400 },
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        const Reply b = http(s.port(), "POST", "/receipts/lost-1/resolve", c.body);
        EXPECT_EQ(b.status, c.status) << text(b);
    }
    EXPECT_EQ(http(s.port(), "POST", "/receipts/nope/resolve", R"({"printed":false})").status, 404);

    const Reply resolved
        = http(s.port(), "POST", "/receipts/lost-1/resolve", R"({"printed":false,"by":"Ayşe K."})");
    ASSERT_EQ(resolved.status, 200) << text(resolved);
    EXPECT_EQ(resolved.json().value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    const QJsonObject how = resolved.json()
                                .value(QStringLiteral("result"))
                                .toObject()
                                .value(QStringLiteral("resolved"))
                                .toObject();
    EXPECT_EQ(how.value(QStringLiteral("by")).toString(), QStringLiteral("Ayşe K."));
    EXPECT_FALSE(how.value(QStringLiteral("at")).toString().isEmpty());
    EXPECT_FALSE(how.value(QStringLiteral("printed")).toBool(true));
    // Decided once: a second word is refused.
    EXPECT_EQ(
        http(s.port(), "POST", "/receipts/lost-1/resolve", R"({"printed":true})").status, 409);

    // Not printed, so the till's repeat is its next attempt, and prints once.
    again = http(
        s.port(), "POST", "/printers/kasa/receipt", kLine, { { "Idempotency-Key", "lost-1" } });
    EXPECT_EQ(again.status, 200) << text(again);
    EXPECT_EQ(completedWith(m_printer->journal(), QStringLiteral("SU")), 1);

    // A Z report's key is a record like any other.
    const Reply z = http(
        s.port(), "POST", "/printers/kasa/z-report", "{}", { { "Idempotency-Key", "gun-sonu" } });
    ASSERT_EQ(z.status, 200) << text(z);
    const Reply zr = http(s.port(), "GET", "/receipts/gun-sonu");
    EXPECT_EQ(zr.status, 200) << text(zr);
    EXPECT_EQ(zr.json().value(QStringLiteral("operation")).toString(), QStringLiteral("z-report"));
    EXPECT_EQ(
        http(s.port(), "POST", "/receipts/gun-sonu/resolve", R"({"printed":true})").status, 409);
}

// Two services on one store would settle, and void, what the other is printing.
TEST_F(ServiceDoor, OneStoreHasOneService)
{
    Service& first = service();
    ASSERT_GT(first.port(), 0);
    Service second(m_dir.path());
    second.configure({ { QStringLiteral("kasa"), m_printer->port() } });
    QString out;
    EXPECT_EQ(second.runToEnd(&out), 1) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("başka bir nivra-fp300d tarafından kullanılıyor")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("pid %1").arg(first.pid()))) << out.toStdString();
    EXPECT_EQ(http(first.port(), "GET", "/health").status, 200);
}

TEST_F(ServiceDoor, OnePrinterUnderTwoIdsIsRefused)
{
    Service s(m_dir.path());
    s.configure({ { QStringLiteral("kasa"), m_printer->port() },
        { QStringLiteral("kasa2"), m_printer->port() } });
    QString out;
    EXPECT_EQ(s.runToEnd(&out), 2) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("kasa ve kasa2 aynı yazarkasaya bağlanıyor")))
        << out.toStdString();
}

// Off loopback the token crosses the shop's network: HTTPS, or a refusal to start.
TEST_F(ServiceDoor, HttpsWithTheShopsCertificate)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (openssl.isEmpty() || curl.isEmpty())
        GTEST_SKIP() << "openssl or curl missing";
    const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    QProcess mk;
    mk.start(openssl,
        { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
            "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1" });
    ASSERT_TRUE(mk.waitForFinished(60000));
    ASSERT_EQ(mk.exitCode(), 0) << mk.readAllStandardError().toStdString();

    Service& s = service({ QStringLiteral("CERT=") + cert, QStringLiteral("KEY=") + key });
    ASSERT_GT(s.port(), 0);
    const QString url = QStringLiteral("https://127.0.0.1:%1/health").arg(s.port());
    QProcess c;
    c.start(curl, { "-sS", "--cacert", cert, url });
    ASSERT_TRUE(c.waitForFinished(30000));
    EXPECT_EQ(c.exitCode(), 0) << c.readAllStandardError().toStdString();
    EXPECT_TRUE(c.readAllStandardOutput().contains("\"status\":\"ok\"")) << url.toStdString();
    // Plain HTTP gets no answer from it.
    EXPECT_NE(http(s.port(), "GET", "/health").status, 200);

    // Without a certificate, an address off loopback does not start.
    Service open(m_dir.filePath(QStringLiteral("open")));
    QDir().mkpath(m_dir.filePath(QStringLiteral("open")));
    open.configure(
        { { QStringLiteral("kasa"), m_printer->port() } }, { QStringLiteral("TOKEN=x") });
    QString out;
    EXPECT_EQ(
        open.runToEnd(&out, { QStringLiteral("--listen"), QStringLiteral("192.0.2.10:8080") }), 2)
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("HTTPS"))) << out.toStdString();
}

namespace {

// Raw bytes to the service on a connection of their own; what came back before it closed (or
// before `waitMs` ran out).
QByteArray rawExchange(quint16 port, const QByteArray& bytes, int waitMs, bool* closed = nullptr)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return {};
    s.write(bytes);
    s.waitForBytesWritten(5000);
    QByteArray in;
    QDeadlineTimer deadline(waitMs);
    while (!deadline.hasExpired() && s.state() == QAbstractSocket::ConnectedState) {
        if (s.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            in += s.readAll();
    }
    in += s.readAll();
    if (closed)
        *closed = s.state() != QAbstractSocket::ConnectedState;
    return in;
}

} // namespace

// Qt HttpServer 6.4 keeps any connection as long as the peer likes and reads any header into
// memory: the connection's watch answers for it.
TEST_F(ServiceDoor, ConnectionsAreWatched)
{
    Service& s = service({ QStringLiteral("HEADERSECONDS=1"), QStringLiteral("IDLESECONDS=1"),
        QStringLiteral("MAXCONNECTIONS=8") });
    bool closed = false;
    // A declared body over the limit is refused at once, before any of it is sent.
    QByteArray answer = rawExchange(s.port(),
        "POST /printers/kasa/receipt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "application/json\r\nContent-Length: 999999999999\r\n\r\n",
        5000, &closed);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413 ")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("\"too_large\"")) << answer.toStdString();
    EXPECT_TRUE(closed);
    answer = rawExchange(s.port(),
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + QByteArray(40000, 'a') + "\r\n\r\n",
        5000, &closed);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 431 ")) << answer.left(200).toStdString();
    EXPECT_TRUE(answer.contains("\"header_too_large\"")) << answer.left(200).toStdString();
    EXPECT_TRUE(closed);
    // A header that never ends.
    answer = rawExchange(
        s.port(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a", 8000, &closed);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 408 ")) << answer.toStdString();
    EXPECT_TRUE(closed);
    // A connection that says nothing is closed.
    answer = rawExchange(s.port(), QByteArray(), 8000, &closed);
    EXPECT_TRUE(answer.isEmpty()) << answer.toStdString();
    EXPECT_TRUE(closed);

    // At the cap, the connection idle longest makes room: a till is still served.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, s.port());
        ASSERT_TRUE(idle.back()->waitForConnected(5000));
    }
    const Reply r = http(s.port(), "GET", "/health");
    EXPECT_EQ(r.status, 200) << text(r);
    const Reply receipt = http(s.port(), "POST", "/printers/kasa/receipt", kLine);
    EXPECT_EQ(receipt.status, 200) << text(receipt);
}

// A record left printing by a killed service, repeated while its printer cannot be reached: not
// "may have printed" (502) but "ask again" (503), and settled and printed once the printer is back.
TEST_F(ServiceDoor, ARecordAwaitingItsPrinterAsksTheTillToComeBack)
{
    // The printer's counters as they are: nothing was printed for it.
    leftPrinting(QStringLiteral("away-1"), service::Snapshot { 0, false, 0, 1 });
    const int port = m_printer->port();
    m_printer->killHard();
    Service& s = service();
    const Reply away = http(
        s.port(), "POST", "/printers/kasa/receipt", kLine, { { "Idempotency-Key", "away-1" } });
    EXPECT_EQ(away.status, 503) << text(away);
    EXPECT_EQ(away.json().value(QStringLiteral("error")).toString(), QStringLiteral("unreachable"))
        << text(away);
    EXPECT_EQ(
        http(s.port(), "GET", "/receipts/away-1").json().value(QStringLiteral("state")).toString(),
        QStringLiteral("unknown"));

    Printer back(m_dir.path(), QStringLiteral("fp"));
    QString why;
    ASSERT_TRUE(back.start(&why, port)) << why.toStdString();
    Reply r;
    for (int i = 0; i < 50 && r.status != 200; ++i) {
        r = http(
            s.port(), "POST", "/printers/kasa/receipt", kLine, { { "Idempotency-Key", "away-1" } });
        if (r.status != 200)
            QThread::msleep(100);
    }
    EXPECT_EQ(r.status, 200) << text(r);
    EXPECT_EQ(completedWith(back.journal(), QStringLiteral("SU")), 1);
}
