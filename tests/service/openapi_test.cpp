// The OpenAPI document the service serves, held to the service: every path in it is a route under
// exactly its methods, every row of the operations table is in it under its operationId and every
// operation in it is a row, and live answers carry the fields its schemas name.
#include "harness.h"

#include "service/operations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace svctest;

namespace {

// Only these keys of a path item are read as operations. OpenAPI lets other keys, such as
// parameters or summary, stand beside them, and those must not be counted as methods.
const QStringList kMethods { "get", "put", "post", "delete", "patch", "head", "options", "trace" };

// "/printers/{id}/logo" and "/printers/<arg>/logo" alike, to one comparable form.
QString shape(QString path)
{
    static const QRegularExpression param(QStringLiteral("\\{[^/}]+\\}|<arg>"));
    return path.replace(param, QStringLiteral("*"));
}

QByteArray sample(const QString& shaped)
{
    return QString(shaped).replace(u'*', QStringLiteral("x1")).toUtf8();
}

// The route patterns of the operations table, which Service::addRoutes registers one by one.
// Candidates: the probe tells which are routes.
QSet<QString> routeCandidates()
{
    // A set, because operations that share a path under different methods come to the same shape
    // and need one probe only.
    QSet<QString> out;
    for (const service::Operation& op : service::operations())
        out.insert(shape(QLatin1String(op.path)));
    return out;
}

// Gives the document's lower-case key for a method. One not handled here comes out as "?", which
// matches no documented operation, so a table row using it fails until it gets a case of its own.
QString methodOf(QHttpServerRequest::Method m)
{
    using Method = QHttpServerRequest::Method;
    switch (m) {
    case Method::Get:
        return QStringLiteral("get");
    case Method::Put:
        return QStringLiteral("put");
    case Method::Post:
        return QStringLiteral("post");
    default:
        break;
    }
    return QStringLiteral("?");
}

// Each test gets its own directory, printer process, service process and freshly fetched document,
// so what one test prints or stores is not seen by the next.
class OpenApi : public ::testing::Test {
protected:
    // The printer starts first because its port goes into the service's configuration. A failed
    // ASSERT in here keeps the test body from running, so the tests may rely on both pointers and
    // on the document.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_printer = std::make_unique<Printer>(m_dir.path(), QStringLiteral("fp"));
        QString why;
        ASSERT_TRUE(m_printer->start(&why)) << why.toStdString();
        m_service = std::make_unique<Service>(m_dir.path());
        m_service->configure({ { QStringLiteral("kasa"), m_printer->port() } });
        ASSERT_TRUE(m_service->start(&why)) << why.toStdString();
        const Reply r = http(m_service->port(), "GET", "/openapi.json");
        ASSERT_EQ(r.status, 200) << r.failure.toStdString();
        QJsonParseError pe;
        m_doc = QJsonDocument::fromJson(r.body, &pe).object();
        ASSERT_EQ(pe.error, QJsonParseError::NoError) << pe.errorString().toStdString();
        // With no paths the loops over them would check nothing and pass.
        ASSERT_FALSE(m_doc.value(QStringLiteral("paths")).toObject().isEmpty());
    }

    // The documented methods of each path, upper case and sorted, by the path's shape.
    QMap<QString, QStringList> documented() const
    {
        QMap<QString, QStringList> out;
        const QJsonObject paths = m_doc.value(QStringLiteral("paths")).toObject();
        for (auto it = paths.begin(); it != paths.end(); ++it) {
            QStringList methods;
            for (const QString& m : kMethods)
                if (it.value().toObject().contains(m))
                    methods.append(m.toUpper());
            // Sorted as served() sorts, so that the joined strings can be compared: get, put, post
            // in kMethods' order becomes GET, POST, PUT.
            methods.sort();
            out.insert(shape(it.key()), methods);
        }
        return out;
    }

    // The methods the service takes at a path: a method it never routes answers 405 with Allow
    // there, 404 where no route is.
    std::optional<QStringList> served(const QString& shaped) const
    {
        // The probe works only while no route takes DELETE. A route that did would answer
        // something other than 405 and fail the expectation below.
        const Reply r = http(m_service->port(), "DELETE", sample(shaped));
        if (r.status == 404)
            return std::nullopt;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns one.
        EXPECT_EQ(r.status, 405) << shaped.toStdString() << ": " << r.body.toStdString();
        QStringList methods;
        // "GET, POST" splits into "GET" and " POST", hence the trimming. A missing header splits
        // into one empty piece, which is skipped, leaving an empty list rather than nullopt: a
        // route, but without methods.
        for (const QByteArray& m : r.header("Allow").split(','))
            if (!m.trimmed().isEmpty())
                methods.append(QString::fromLatin1(m.trimmed()));
        methods.sort();
        return methods;
    }

    // A step that is missing on the way yields an empty object, so an unknown name comes back as
    // an empty schema. The caller has to check for that, as conforms() does.
    QJsonObject schema(const QString& name) const
    {
        return m_doc.value(QStringLiteral("components"))
            .toObject()
            .value(QStringLiteral("schemas"))
            .toObject()
            .value(name)
            .toObject();
    }

    // The properties a schema names and the ones it requires, through $ref and allOf.
    void fields(const QJsonObject& s, QSet<QString>* names, QSet<QString>* required) const
    {
        // The last segment of the reference is the schema's name: "#/components/schemas/Health"
        // leads to "Health". Anything written beside the $ref is not read.
        if (s.contains(QStringLiteral("$ref"))) {
            const QString ref = s.value(QStringLiteral("$ref")).toString();
            fields(schema(ref.section(u'/', -1)), names, required);
            return;
        }
        // The parts add to the same two sets, so a schema built on another keeps the base's names
        // and its required fields.
        for (const QJsonValue& part : s.value(QStringLiteral("allOf")).toArray())
            fields(part.toObject(), names, required);
        const QJsonObject props = s.value(QStringLiteral("properties")).toObject();
        for (auto it = props.begin(); it != props.end(); ++it)
            names->insert(it.key());
        for (const QJsonValue& r : s.value(QStringLiteral("required")).toArray())
            required->insert(r.toString());
    }

    // Every field of the answer is named by the schema, and every required one is there.
    void conforms(const QJsonObject& answer, const QString& schemaName) const
    {
        // Looks at the top level only: values, types and nested objects are not compared, so
        // callers pass list elements and nested objects in separately. The ASSERT below leaves
        // this helper, not the calling test.
        SCOPED_TRACE(schemaName.toStdString() + " " + QJsonDocument(answer).toJson().toStdString());
        ASSERT_FALSE(schema(schemaName).isEmpty()) << "no schema " << schemaName.toStdString();
        QSet<QString> names, required;
        fields(schema(schemaName), &names, &required);
        for (auto it = answer.begin(); it != answer.end(); ++it)
            EXPECT_TRUE(names.contains(it.key()))
                << "undocumented field " << it.key().toStdString();
        // as_const keeps the range-for from detaching the Qt container.
        for (const QString& r : std::as_const(required))
            EXPECT_TRUE(answer.contains(r)) << "required field missing " << r.toStdString();
    }

    // Declared first and so destroyed last: the service goes, then the printer, and only then the
    // directory both were given.
    QTemporaryDir m_dir;
    std::unique_ptr<Printer> m_printer;
    std::unique_ptr<Service> m_service;
    QJsonObject m_doc;
};

} // namespace

// Goes from the document to the service. The next test goes the other way, and together they leave
// neither side with a path the other lacks.
TEST_F(OpenApi, EveryDocumentedPathIsARouteUnderExactlyItsMethods)
{
    const auto doc = documented();
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const auto methods = served(it.key());
        ASSERT_TRUE(methods.has_value()) << "documented but no route";
        EXPECT_EQ(methods->join(u',').toStdString(), it.value().join(u',').toStdString())
            << "the methods differ";
    }
}

TEST_F(OpenApi, EveryRouteOfTheServiceIsDocumented)
{
    const QSet<QString> candidates = routeCandidates();
    const auto doc = documented();
    int routes = 0;
    for (const QString& c : candidates) {
        SCOPED_TRACE(c.toStdString());
        const auto methods = served(c);
        // A candidate without a route is passed over here. The count at the end catches it if the
        // document lists it.
        if (!methods)
            continue;
        ++routes;
        ASSERT_TRUE(doc.contains(c)) << "a route of the service missing from the document";
        EXPECT_EQ(methods->join(u',').toStdString(), doc.value(c).join(u',').toStdString());
    }
    // The reading found the routes at all: each documented path is among them.
    EXPECT_EQ(routes, doc.size());
}

TEST_F(OpenApi, TheOperationsTableIsTheDocumentsOperations)
{
    // path shape + method -> operationId, from the document
    QMap<QString, QString> documentedIds;
    const QJsonObject paths = m_doc.value(QStringLiteral("paths")).toObject();
    for (auto it = paths.begin(); it != paths.end(); ++it)
        for (const QString& m : kMethods) {
            const QJsonObject op = it.value().toObject().value(m).toObject();
            if (!op.isEmpty())
                documentedIds.insert(m.toUpper() + u' ' + shape(it.key()),
                    op.value(QStringLiteral("operationId")).toString());
        }
    QSet<QString> names;
    for (const service::Operation& op : service::operations()) {
        const QString where = methodOf(op.method).toUpper() + u' ' + shape(QLatin1String(op.path));
        SCOPED_TRACE(where.toStdString());
        ASSERT_TRUE(documentedIds.contains(where))
            << "a row of the table missing from the document";
        // take() removes the entry, so a second row for the same method and path fails the ASSERT
        // above, and what remains after the loop is documented without a row.
        EXPECT_EQ(documentedIds.take(where).toStdString(), op.id);
        // The printer's operations carry a name of their own, and what each needs to run.
        const bool printer = op.kind != service::OperationKind::Service;
        EXPECT_EQ(!op.name.isEmpty(), printer);
        EXPECT_EQ(op.run != nullptr, printer);
        EXPECT_EQ(op.serve == nullptr, printer);
        EXPECT_EQ(op.check != nullptr, op.kind == service::OperationKind::Printing);
        if (printer) {
            EXPECT_FALSE(names.contains(op.name))
                << "name twice: " << op.name.toString().toStdString();
            names.insert(op.name);
            // Compares addresses: the lookup must return the table's own element, not an equal
            // copy.
            EXPECT_EQ(service::operationNamed(QString(op.name)), &op);
        }
        // Only what the store records can be settled from the counters.
        if (op.settled) {
            EXPECT_EQ(op.kind, service::OperationKind::Printing);
        }
    }
    EXPECT_TRUE(documentedIds.isEmpty())
        << "documented but not in the table: "
        << QStringList(documentedIds.keys()).join(u';').toStdString();
}

TEST_F(OpenApi, OperationsHaveUniqueIdsAndSecurityFitsTheService)
{
    QSet<QString> ids;
    const QJsonObject paths = m_doc.value(QStringLiteral("paths")).toObject();
    for (auto it = paths.begin(); it != paths.end(); ++it)
        for (const QString& m : kMethods) {
            const QJsonObject op = it.value().toObject().value(m).toObject();
            if (op.isEmpty())
                continue;
            const QString id = op.value(QStringLiteral("operationId")).toString();
            EXPECT_FALSE(id.isEmpty()) << m.toStdString() << " " << it.key().toStdString();
            EXPECT_FALSE(ids.contains(id)) << "operationId twice: " << id.toStdString();
            ids.insert(id);
        }

    // With a token set, an operation documented as open must be open, and one documented under
    // the token must refuse a request without it.
    m_service.reset();
    // The old service is destroyed before this one is built, so the two never use the directory at
    // the same time.
    m_service = std::make_unique<Service>(m_dir.path());
    m_service->configure(
        { { QStringLiteral("kasa"), m_printer->port() } }, { QStringLiteral("TOKEN=t0ken") });
    QString why;
    ASSERT_TRUE(m_service->start(&why)) << why.toStdString();
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        const QJsonObject op = it.value().toObject().value(QStringLiteral("get")).toObject();
        if (op.isEmpty())
            continue;
        SCOPED_TRACE(it.key().toStdString());
        // In OpenAPI an empty security array on an operation lifts the document's general
        // requirement, while a missing key inherits it. Only the empty array therefore counts as
        // open.
        const bool open = op.contains(QStringLiteral("security"))
            && op.value(QStringLiteral("security")).toArray().isEmpty();
        // Parameters are filled with x1, so an open path may well answer 404, which passes. A
        // protected one must answer 401 even for an unknown id, so the token has to be checked
        // before the id is looked up.
        const Reply r = http(m_service->port(), "GET", sample(shape(it.key())) + "?wait=0");
        if (open) {
            EXPECT_NE(r.status, 401);
        } else {
            EXPECT_EQ(r.status, 401) << r.body.toStdString();
            EXPECT_EQ(r.header("WWW-Authenticate"), "Bearer");
        }
    }
}

TEST_F(OpenApi, LiveAnswersCarryTheFieldsTheSchemasName)
{
    const quint16 port = m_service->port();
    conforms(http(port, "GET", "/health").json(), QStringLiteral("Health"));
    const QJsonObject list = http(port, "GET", "/printers").json();
    conforms(list, QStringLiteral("PrinterList"));
    for (const QJsonValue& p : list.value(QStringLiteral("printers")).toArray())
        conforms(p.toObject(), QStringLiteral("PrinterSummary"));
    conforms(http(port, "GET", "/printers/kasa").json(), QStringLiteral("PrinterStatus"));
    const QJsonObject departments = http(port, "GET", "/printers/kasa/departments").json();
    conforms(departments, QStringLiteral("DepartmentList"));
    for (const QJsonValue& d : departments.value(QStringLiteral("departments")).toArray())
        conforms(d.toObject(), QStringLiteral("Department"));
    conforms(http(port, "GET", "/printers/kasa/logo").json(), QStringLiteral("LogoLines"));

    const Reply printed = http(port, "POST", "/printers/kasa/receipt",
        receiptBody(QStringLiteral("EKMEK")), { { "Idempotency-Key", "openapi-1" } });
    // Fatal, because the replay, the record, the listing and the refused resolve below all build
    // on this receipt.
    ASSERT_EQ(printed.status, 200) << printed.body.toStdString();
    conforms(printed.json(), QStringLiteral("ReceiptPrinted"));
    // The same key with the same body is a repeat of a finished request, answered from the record.
    // A different body under that key would be refused instead.
    const Reply again = http(port, "POST", "/printers/kasa/receipt",
        receiptBody(QStringLiteral("EKMEK")), { { "Idempotency-Key", "openapi-1" } });
    EXPECT_EQ(again.header("Idempotent-Replayed"), "true");
    conforms(again.json(), QStringLiteral("ReceiptPrinted"));

    const QJsonObject record = http(port, "GET", "/receipts/openapi-1").json();
    conforms(record, QStringLiteral("Record"));
    conforms(
        record.value(QStringLiteral("request")).toObject(), QStringLiteral("CanonicalReceipt"));
    // Only one receipt has been sent so far, so a page of one already holds it, and the field
    // "next" is still expected.
    const QJsonObject listing = http(port, "GET", "/receipts?limit=1").json();
    conforms(listing, QStringLiteral("RecordList"));
    EXPECT_TRUE(listing.contains(QStringLiteral("next")));

    conforms(http(port, "POST", "/printers/kasa/x-report", "{}").json(),
        QStringLiteral("XReportPrinted"));
    conforms(http(port, "POST", "/printers/kasa/drawer").json(), QStringLiteral("DrawerOpened"));
    conforms(http(port, "POST", "/printers/kasa/reset").json(), QStringLiteral("ResetDone"));
    conforms(http(port, "POST", "/printers/kasa/document-test").json(),
        QStringLiteral("DocumentTestDone"));
    conforms(http(port, "PUT", "/printers/kasa/logo", R"({"lines":["MAĞAZAM"]})").json(),
        QStringLiteral("LogoWritten"));

    // With wait=0 the answer depends on timing: 202 while the report is still running, 200 if it
    // has already finished. It is the last request to the printer, so a report still running
    // delays none of the checks after it.
    const Reply late = http(port, "POST", "/printers/kasa/z-report?wait=0");
    if (late.status == 202) {
        conforms(late.json(), QStringLiteral("Pending"));
        EXPECT_EQ(late.header("Location"), late.json().value(QStringLiteral("href")).toString());
    } else {
        EXPECT_EQ(late.status, 200) << late.body.toStdString();
    }

    const Reply missing = http(port, "GET", "/receipts/no-such-key");
    EXPECT_EQ(missing.status, 404);
    conforms(missing.json(), QStringLiteral("Error"));
    const QJsonArray codes
        = schema(QStringLiteral("ErrorCode")).value(QStringLiteral("enum")).toArray();
    // An answer without an error field fails too, since a missing value is not in the enum.
    EXPECT_TRUE(codes.contains(missing.json().value(QStringLiteral("error"))));
    // The receipt is recorded as done, and the ledger has no move out of that state, so even a
    // resolution that agrees with the record is refused with 409.
    const Reply refusedResolve
        = http(port, "POST", "/receipts/openapi-1/resolve", R"({"printed":true})");
    EXPECT_EQ(refusedResolve.status, 409);
    EXPECT_TRUE(codes.contains(refusedResolve.json().value(QStringLiteral("error"))));
}
