// GET /summary: the day or the Z period summed up from the receipts the service printed through a
// virtual printer, the parameters it refuses, and the store's rules for a record's day, hour and
// Z period (voids, unknowns, resolved records, a receipt printed after midnight).
#include "harness.h"

#include "service/store.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <memory>

using namespace svctest;

namespace {

// Tests the summary from two sides: over HTTP, with a service and a virtual printer behind it, and
// directly on a store whose rows are inserted by SQL. In the HTTP tests print() posts receipts and
// get() asks for the summary, while a faults file, rewritten between requests, makes the printer
// refuse one. The store test needs fixed times and outcomes, so it bypasses the service and calls
// the store's own summary. Both turn the JSON answer into short strings through byVat(), hours()
// and payments(), so that one comparison covers a whole section, its order included.
std::string text(const Reply& r)
{
    return QStringLiteral("HTTP %1 %2 %3")
        .arg(r.status)
        .arg(QString::fromUtf8(r.body), r.failure)
        .toStdString();
}

// The payments object becomes the request body itself, so cash and card stand at the top level
// beside lines. Without payments the body holds lines alone, which the receipt sum-d uses.
QByteArray sale(const QJsonArray& lines, const QJsonObject& payments = {})
{
    QJsonObject o = payments;
    o.insert(QStringLiteral("lines"), lines);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The quantity goes out as a JSON number and the price as a JSON string, so "10" and "2.5" reach
// the service with the decimals they were typed with.
QJsonObject line(const char* name, double quantity, const char* price, int vat)
{
    return { { QStringLiteral("name"), QLatin1String(name) },
        { QStringLiteral("quantity"), quantity }, { QStringLiteral("price"), QLatin1String(price) },
        { QStringLiteral("vat"), vat } };
}

// The summary's totals by rate, "8=15.00 18=120.00".
std::string byVat(const QJsonObject& summary)
{
    QStringList out;
    for (const QJsonValue& v : summary.value(QStringLiteral("vat")).toArray())
        out.append(QStringLiteral("%1=%2")
                       .arg(v[QStringLiteral("rate")].toInt())
                       .arg(v[QStringLiteral("total")].toString()));
    // Rates keep the order of the array, so a comparison also fixes their order. An empty array
    // gives an empty string.
    return out.join(u' ').toStdString();
}

// The hours that sold anything, "10:2:270.00".
std::string hours(const QJsonObject& summary)
{
    QStringList out;
    const QJsonArray list = summary.value(QStringLiteral("hours")).toArray();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a string. The loop below runs to the actual size, so a
    // wrong count is reported without reading past the end.
    EXPECT_EQ(list.size(), 24);
    for (int h = 0; h < list.size(); ++h) {
        const QJsonObject o = list[h].toObject();
        // Every entry must sit at the index of its own hour, the idle ones too, though only hours
        // with receipts enter the string.
        EXPECT_EQ(o.value(QStringLiteral("hour")).toInt(), h);
        if (o.value(QStringLiteral("receipts")).toInt())
            out.append(QStringLiteral("%1:%2:%3")
                           .arg(h)
                           .arg(o.value(QStringLiteral("receipts")).toInt())
                           .arg(o.value(QStringLiteral("total")).toString()));
    }
    return out.join(u' ').toStdString();
}

// Joined as cash/card. A missing field reads as an empty string, so expecting "9.90/0.00" also
// proves that an unused payment kind is still reported as "0.00".
std::string payments(const QJsonObject& summary)
{
    const QJsonObject p = summary.value(QStringLiteral("payments")).toObject();
    return (p.value(QStringLiteral("cash")).toString() + u'/'
        + p.value(QStringLiteral("card")).toString())
        .toStdString();
}

// Gives each test its own printer, service and temporary directory, so receipts and Z periods of
// one test are not seen by another.
class ServiceSummary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_faults = m_dir.filePath(QStringLiteral("faults"));
        // Creates the faults file empty before the printer is started with its path.
        setFaults({});
        m_printer = std::make_unique<Printer>(m_dir.path(), QStringLiteral("fp"),
            QStringList { QStringLiteral("--fault-file"), m_faults });
        QString why;
        ASSERT_TRUE(m_printer->start(&why)) << why.toStdString();
        m_service = std::make_unique<Service>(m_dir.path());
        // The port is known from the printer, so the printer has to be started before the service
        // is configured. The name kasa is the one used in the request paths.
        m_service->configure({ { QStringLiteral("kasa"), m_printer->port() } });
        ASSERT_TRUE(m_service->start(&why)) << why.toStdString();
    }

    // Replaces the whole content, so an empty argument removes the faults set before. The local
    // QFile closes on return, which flushes the text to disk before the next request is sent. A
    // failed ASSERT here leaves only this helper, not the test that called it.
    void setFaults(const QByteArray& text)
    {
        QFile f(m_faults);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    Reply get(const QByteArray& path) { return http(m_service->port(), "GET", path); }

    // A receipt printed: its answer.
    QJsonObject print(const QByteArray& body, const QByteArray& key)
    {
        const Reply r = http(m_service->port(), "POST", "/printers/kasa/receipt", body,
            { { "Idempotency-Key", key } });
        // Not fatal, since the function returns a value: after a failure the caller still gets the
        // body, and its own checks run on that.
        EXPECT_EQ(r.status, 200) << text(r);
        return r.json();
    }

    // Members are destroyed in reverse order: the service first, then the printer it talks to, and
    // the directory both were given last.
    QTemporaryDir m_dir;
    QString m_faults;
    std::unique_ptr<Printer> m_printer;
    std::unique_ptr<Service> m_service;
};

} // namespace

// Three receipts and a refused one are checked as a day, as today's default and against the day
// before. Then a Z report is taken and the same receipts are checked as a closed period, with one
// more receipt in the next period.
TEST_F(ServiceSummary, TheDayAndTheZPeriodOfReceiptsPrinted)
{
    // 15.00 at 8 % and 120.00 at 18 %, 200 cash given: 65 change, so 135.00 in cash.
    const QJsonObject a
        = print(sale({ line("EKMEK", 2, "7.50", 8), line("DETERJAN", 1, "120.00", 18) },
                    { { QStringLiteral("cash"), 200 } }),
            "sum-a");
    // 7.05 at 1 %, by card.
    const QJsonObject b
        = print(sale({ line("SU", 3, "2.35", 1) }, { { QStringLiteral("card"), 7.05 } }), "sum-b");
    // 40.00 at 18 % and 2.50 at 8 %: 30.00 cash, 12.50 card.
    const QJsonObject c
        = print(sale({ line("KALEM", 4, "10", 18), line("SAKIZ", 1, "2.5", 8) },
                    { { QStringLiteral("cash"), 30 }, { QStringLiteral("card"), 12.5 } }),
            "sum-c");
    // Refused by the printer: nothing printed, nothing counted.
    setFaults("error = PrintJSONDocumentDeptOnly 21 Kağıt bitti\n");
    // Posted directly, because print() expects status 200.
    const Reply refused = http(m_service->port(), "POST", "/printers/kasa/receipt",
        sale({ line("EKMEK", 1, "7.50", 8) }), { { "Idempotency-Key", "sum-refused" } });
    EXPECT_EQ(refused.status, 422) << text(refused);
    // Emptied again so that the Z report and the receipt after it run without a fault.
    setFaults({});

    // The day to ask for comes from the answer to the last of the three receipts, so the query
    // uses the service's own date.
    const QDateTime printedAt
        = QDateTime::fromString(c.value(QStringLiteral("printedAt")).toString(), Qt::ISODate);
    ASSERT_TRUE(printedAt.isValid()) << QJsonDocument(c).toJson().toStdString();
    const QString day = printedAt.date().toString(Qt::ISODate);
    // Each receipt in the hour the printer answered it, as the answers' printedAt say.
    QMap<int, QPair<int, qint64>> expectedHours;
    for (const QJsonObject& r : { a, b, c }) {
        // A new hour starts as a pair of zeros: the count, and the sum in hundredths. Usually all
        // three receipts fall into one hour, but a run across a full hour gives two entries.
        auto& h = expectedHours[QDateTime::fromString(
            r.value(QStringLiteral("printedAt")).toString(), Qt::ISODate)
                                    .time()
                                    .hour()];
        ++h.first;
        // Summed as whole hundredths, since amounts such as 7.05 have no exact binary form;
        // rounding turns "7.05" into 705.
        h.second += qRound64(r.value(QStringLiteral("total")).toString().toDouble() * 100);
    }
    QStringList hourTexts;
    // QMap iterates by ascending key, the same order hours() produces. The remainder is padded to
    // two digits: three receipts at 14 o'clock sum to 18455 and give "14:3:184.55".
    for (auto it = expectedHours.begin(); it != expectedHours.end(); ++it)
        hourTexts.append(QStringLiteral("%1:%2:%3.%4")
                             .arg(it.key())
                             .arg(it.value().first)
                             .arg(it.value().second / 100)
                             .arg(it.value().second % 100, 2, 10, QChar(u'0')));

    const Reply r = get("/summary?date=" + day.toLatin1());
    ASSERT_EQ(r.status, 200) << text(r);
    const QJsonObject s = r.json();
    EXPECT_EQ(s.value(QStringLiteral("date")).toString(), day);
    EXPECT_EQ(s.value(QStringLiteral("receipts")).toInt(), 3);
    // 135.00 + 7.05 + 42.50. The refused sale of 7.50 would make it 192.05.
    EXPECT_EQ(s.value(QStringLiteral("total")).toString(), QStringLiteral("184.55"));
    // The 8 % total joins lines of two receipts, 15.00 + 2.50, and so does the 18 % total, 120.00
    // + 40.00.
    EXPECT_EQ(byVat(s), "1=7.05 8=17.50 18=160.00");
    // Cash is 135.00 + 30.00 and card 7.05 + 12.50. Counting the 200 handed over instead of the
    // amount kept would give 230.00 in cash.
    EXPECT_EQ(payments(s), "165.00/19.55");
    // A refusal by the printer counts neither as voided nor as unknown.
    EXPECT_EQ(s.value(QStringLiteral("voided")).toInt(), 0);
    EXPECT_EQ(s.value(QStringLiteral("unknown")).toInt(), 0);
    EXPECT_EQ(hours(s), hourTexts.join(u' ').toStdString());

    // Today by default, the same figures (unless midnight passed meanwhile).
    const QJsonObject today = get("/summary").json();
    if (today.value(QStringLiteral("date")).toString() == day) {
        EXPECT_EQ(today.value(QStringLiteral("receipts")).toInt(), 3);
        EXPECT_EQ(today.value(QStringLiteral("total")).toString(), QStringLiteral("184.55"));
    } else {
        EXPECT_EQ(today.value(QStringLiteral("date")).toString(),
            printedAt.date().addDays(1).toString(Qt::ISODate));
    }
    // Another day has none of them.
    const QJsonObject before
        = get("/summary?date=" + printedAt.date().addDays(-1).toString(Qt::ISODate).toLatin1())
              .json();
    EXPECT_EQ(before.value(QStringLiteral("receipts")).toInt(), 0);
    EXPECT_EQ(before.value(QStringLiteral("total")).toString(), QStringLiteral("0.00"));
    EXPECT_EQ(byVat(before), "");
    // hours() also checks that a day without receipts still lists all 24 hours.
    EXPECT_EQ(hours(before), "");

    // A Z report closes the period; a receipt after it belongs to the next one.
    const int z = c.value(QStringLiteral("z")).toInt();
    const Reply report = http(m_service->port(), "POST", "/printers/kasa/z-report", "{}",
        { { "Idempotency-Key", "sum-z" } });
    ASSERT_EQ(report.status, 200) << text(report);
    const QJsonObject d = print(sale({ line("ELMA", 1, "9.90", 1) }), "sum-d");
    // Confirms that the report moved the printer to the next period, which the two queries below
    // depend on.
    EXPECT_EQ(d.value(QStringLiteral("z")).toInt(), z + 1);
    const QJsonObject period = get("/summary?z=" + QByteArray::number(z)).json();
    EXPECT_EQ(period.value(QStringLiteral("z")).toInt(), z);
    // Still three: the receipt printed after the report stays out, although it normally falls on
    // the same day.
    EXPECT_EQ(period.value(QStringLiteral("receipts")).toInt(), 3);
    EXPECT_EQ(period.value(QStringLiteral("total")).toString(), QStringLiteral("184.55"));
    const QJsonObject next = get("/summary?printer=kasa&z=" + QByteArray::number(z + 1)).json();
    EXPECT_EQ(next.value(QStringLiteral("printer")).toString(), QStringLiteral("kasa"));
    EXPECT_EQ(next.value(QStringLiteral("receipts")).toInt(), 1);
    EXPECT_EQ(byVat(next), "1=9.90");
    // No payment was given for this sale, and its full total is counted as cash.
    EXPECT_EQ(payments(next), "9.90/0.00");
}

// Each query must be refused with the right status and a message that tells the caller which part
// was wrong.
TEST_F(ServiceSummary, BadParametersAreRefused)
{
    const struct {
        const char* query;
        int status;
        // Text the message must contain: the parameter's name, or for the unknown printer the
        // value that was asked for. When z and date come together, date is the one named.
        const char* names;
    } cases[] = {
        { "date=2026-13-01", 400, "date" },
        { "date=2026-02-30", 400, "date" },
        { "date=20261214", 400, "date" },
        { "date=2026-12-14T00:00:00", 400, "date" },
        { "date=", 400, "date" },
        { "z=-1", 400, "z" },
        { "z=1.5", 400, "z" },
        { "z=bir", 400, "z" },
        { "z=", 400, "z" },
        { "z=1&date=2026-12-14", 400, "date" },
        { "gun=2026-12-14", 400, "gun" },
        { "printer=yok", 404, "yok" },
    };
    for (const auto& c : cases) {
        // Adds the query to failure messages, since all rows share the same assertions.
        SCOPED_TRACE(c.query);
        const Reply r = get(QByteArray("/summary?") + c.query);
        EXPECT_EQ(r.status, c.status) << text(r);
        EXPECT_TRUE(
            r.json().value(QStringLiteral("message")).toString().contains(QLatin1String(c.names)))
            << text(r);
    }
    // Well-formed queries with nothing to count answer 200 with an empty summary. Zero is an
    // accepted Z number, while -1 in the table above is not.
    EXPECT_EQ(get("/summary?date=2026-12-14").status, 200);
    EXPECT_EQ(get("/summary?z=0").status, 200);
}

// Nine fixed rows, one for each way a record can count or be left out, are summed by day, by
// printer and by period. The expected figures follow from the rows alone, not from the clock.
TEST(ServiceSummaryStore, DayHourAndPeriodOfEachKindOfRecord)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("s.db"));
    service::Store store(path);
    QString why;
    ASSERT_TRUE(store.open(&why)) << why.toStdString();
    // Opening the store has set up the table. Its connection on this thread is closed before the
    // rows go in through a separate one.
    store.closeThreadConnection();

    const QDate day(2026, 12, 14);
    // created_at is UTC, printedAt the service's local clock, as the service writes them.
    auto created = [&](const QDate& d, int h, int m, int s) {
        // The arguments are local time, converted to UTC text: at UTC+3, 10:15 becomes 07:15 with
        // a Z suffix. Hours expected below therefore hold in whatever time zone the test runs.
        return QDateTime(d, QTime(h, m, s)).toUTC().toString(Qt::ISODateWithMs);
    };
    // One line of 5.00 at 8 %, all cash. The other body is 2 × 6.00 = 12.00 at 18 %, split into
    // 10.00 cash and 2.00 card, so each sum below shows which rows went into it.
    const QString receipt5 = QStringLiteral(R"({"card":"0.00","cash":"5.00","lines":[)"
                                            R"({"name":"A","price":"5.0000","quantity":"1.000",)"
                                            R"("vat":8}],"total":"5.00"})");
    const QString receipt12 = QStringLiteral(R"({"card":"2.00","cash":"10.00","lines":[)"
                                             R"({"name":"B","price":"6.0000","quantity":"2.000",)"
                                             R"("vat":18}],"total":"12.00"})");
    // Only the columns that differ between rows; the INSERT fills in the rest with constants.
    struct Row {
        const char* task;
        const char* printer;
        const char* operation;
        const char* state;
        QString body;
        QString created;
        // The Z number read before the request. It places a record in a period when its result
        // carries no z, as with t3, t4 and t5.
        int beforeZ;
        QString result;
    };
    const QList<Row> rows {
        // Printed at 10:15.
        { "t1", "kasa", "receipt", "done", receipt5, created(day, 10, 15, 0), 4,
            QStringLiteral(
                R"({"document":1,"z":4,"total":"5.00","printedAt":"2026-12-14T10:15:01"})") },
        // Asked a second before midnight, printed after it: the next day's, hour 0.
        { "t2", "kasa", "receipt", "done", receipt12, created(day, 23, 59, 59), 4,
            QStringLiteral(
                R"({"document":2,"z":4,"total":"12.00","printedAt":"2026-12-15T00:00:01"})") },
        // Resolved as printed by the operator: no answer of the printer, the sale's own total, when
        // it was asked and the Z number before it.
        { "t3", "kasa", "receipt", "done", receipt12, created(day, 11, 30, 0), 4,
            QStringLiteral(R"({"resolved":{"printed":true,"by":"Ayşe"}})") },
        // Voided, unknown, never printed.
        { "t4", "kasa", "receipt", "failed", receipt5, created(day, 12, 0, 0), 4,
            QStringLiteral(R"({"error":"voided","message":"iptal"})") },
        { "t5", "kasa", "receipt", "unknown", receipt5, created(day, 12, 5, 0), 4,
            QStringLiteral(R"({"error":"outcome_unknown","message":"?"})") },
        { "t6", "kasa", "receipt", "failed", receipt5, created(day, 12, 10, 0), 4,
            QStringLiteral(R"({"error":"not_printed","message":"hayır"})") },
        // Another printer, and an operation that is no receipt.
        { "t7", "kasa2", "receipt", "done", receipt5, created(day, 13, 0, 0), 9,
            QStringLiteral(
                R"({"document":7,"z":9,"total":"5.00","printedAt":"2026-12-14T13:00:00"})") },
        { "t8", "kasa", "x-report", "done", QStringLiteral("{}"), created(day, 14, 0, 0), 4,
            QStringLiteral(R"({"document":3,"printedAt":"2026-12-14T14:00:00"})") },
        // The day before, in period 3.
        { "t9", "kasa", "receipt", "done", receipt5, created(day.addDays(-1), 18, 0, 0), 3,
            QStringLiteral(
                R"({"document":9,"z":3,"total":"5.00","printedAt":"2026-12-13T18:00:00"})") },
    };
    {
        const QString name = QUuid::createUuid().toString();
        {
            // The connection and its queries live in the inner block, so they are gone when
            // removeDatabase runs; Qt warns about a connection still in use otherwise.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            for (const Row& r : rows) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral(
                    "INSERT INTO requests (task, printer, operation, body_hash, body, state, "
                    "attempts, before_last, before_open, before_open_doc, before_z, result, "
                    "created_at, updated_at) VALUES (?,?,?,'h',?,?,1,0,0,0,?,?,?,?)"));
                // Bound by position to the nine placeholders, with the creation time given twice
                // because updated_at takes it too. The body is bound as bytes and so stored as a
                // blob.
                for (const QVariant& v :
                    { QVariant(r.task), QVariant(r.printer), QVariant(r.operation),
                        QVariant(r.body.toUtf8()), QVariant(r.state), QVariant(r.beforeZ),
                        QVariant(r.result), QVariant(r.created), QVariant(r.created) })
                    q.addBindValue(v);
                ASSERT_TRUE(q.exec()) << r.task;
            }
        }
        QSqlDatabase::removeDatabase(name);
    }

    // An empty optional leaves that filter off, and an empty printer name means all printers. The
    // result goes through toJson() so that the helpers of the HTTP tests can read it.
    auto summary = [&](std::optional<QDate> date, std::optional<int> z, const char* printer) {
        service::SummaryFilter f;
        f.operation = QStringLiteral("receipt");
        f.printer = QLatin1String(printer);
        f.date = date;
        f.z = z;
        return store.summary(f).toJson();
    };

    const QJsonObject ofDay = summary(day, std::nullopt, "kasa");
    EXPECT_EQ(ofDay.value(QStringLiteral("receipts")).toInt(), 2); // t1, t3
    // 5.00 + 12.00. The receipt t2 was asked for on this day but printed on the next, so it is
    // missing here.
    EXPECT_EQ(ofDay.value(QStringLiteral("total")).toString(), QStringLiteral("17.00"));
    EXPECT_EQ(byVat(ofDay), "8=5.00 18=12.00");
    EXPECT_EQ(payments(ofDay), "15.00/2.00");
    // The hour of t1 comes from printedAt; t3 has none, so its creation time, turned back to local
    // time, gives 11.
    EXPECT_EQ(hours(ofDay), "10:1:5.00 11:1:12.00");
    // Only t4. The failed t6 carries the error not_printed and counts neither as voided nor as
    // unknown.
    EXPECT_EQ(ofDay.value(QStringLiteral("voided")).toInt(), 1);
    EXPECT_EQ(ofDay.value(QStringLiteral("unknown")).toInt(), 1);

    const QJsonObject allPrinters = summary(day, std::nullopt, "");
    EXPECT_EQ(allPrinters.value(QStringLiteral("receipts")).toInt(), 3); // and t7
    EXPECT_EQ(hours(allPrinters), "10:1:5.00 11:1:12.00 13:1:5.00");

    const QJsonObject nextDay = summary(day.addDays(1), std::nullopt, "kasa");
    EXPECT_EQ(nextDay.value(QStringLiteral("receipts")).toInt(), 1); // t2
    EXPECT_EQ(hours(nextDay), "0:1:12.00");
    // The void stays on the day it was asked for.
    EXPECT_EQ(nextDay.value(QStringLiteral("voided")).toInt(), 0);

    const QJsonObject period = summary(std::nullopt, 4, "kasa");
    EXPECT_EQ(period.value(QStringLiteral("receipts")).toInt(), 3); // t1, t2, t3
    // 5.00 + 12.00 + 12.00: a period takes t2 whatever day it was printed on, and t3 through its
    // before_z of 4.
    EXPECT_EQ(period.value(QStringLiteral("total")).toString(), QStringLiteral("29.00"));
    EXPECT_EQ(period.value(QStringLiteral("voided")).toInt(), 1);
    EXPECT_EQ(period.value(QStringLiteral("unknown")).toInt(), 1);
    EXPECT_EQ(summary(std::nullopt, 3, "kasa").value(QStringLiteral("total")).toString(),
        QStringLiteral("5.00"));
    // Period 9 has a receipt, but on kasa2, so this shows that the printer filter applies together
    // with z.
    EXPECT_EQ(summary(std::nullopt, 9, "kasa").value(QStringLiteral("receipts")).toInt(), 0);
}
