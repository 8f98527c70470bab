#include "operations.h"

#include "server.h"
#include "worker.h"

namespace service {

namespace {

    Checked logoBody(const QByteArray& body, int)
    {
        return checkLogo(body);
    }

    Checked emptyBody(const QByteArray& body, int)
    {
        return checkEmpty(body);
    }

} // namespace

// A friend of PrinterWorker and Service: the table names their private members.
std::span<const Operation> operations()
{
    using M = QHttpServerRequest::Method;
    using K = OperationKind;
    using S = sdk::SettledOperation;
    using W = PrinterWorker;
    // In openapi.json's order. Qt HttpServer tries the routes in this order too; no two paths
    // here match one request.
    static const Operation table[] = {
        { "getHealth", M::Get, "/health", K::Service, {}, nullptr, nullptr, {}, &Service::health },
        { "getCentral", M::Get, "/central", K::Service, {}, nullptr, nullptr, {}, &Service::central },
        { "getOpenApi", M::Get, "/openapi.json", K::Service, {}, nullptr, nullptr, {},
            &Service::openApi },
        // The admin page and its files, open to all: the API behind them asks for the token.
        { "getAdminPage", M::Get, "/", K::Service, {}, nullptr, nullptr, {}, &Service::pageFile },
        { "getAdminStyles", M::Get, "/admin.css", K::Service, {}, nullptr, nullptr, {},
            &Service::pageFile },
        { "getAdminScript", M::Get, "/admin.js", K::Service, {}, nullptr, nullptr, {},
            &Service::pageFile },
        { "getAdminIcon", M::Get, "/favicon.svg", K::Service, {}, nullptr, nullptr, {},
            &Service::pageFile },
        { "listPrinters", M::Get, "/printers", K::Service, {}, nullptr, nullptr, {},
            &Service::printerList },
        { "getPrinter", M::Get, "/printers/<arg>", K::Query, QLatin1StringView("status"), nullptr,
            &W::status },
        { "getDepartments", M::Get, "/printers/<arg>/departments", K::Query,
            QLatin1StringView("departments"), nullptr, &W::departments },
        { "getLogo", M::Get, "/printers/<arg>/logo", K::Query, QLatin1StringView("logo-read"),
            nullptr, &W::logoRead },
        { "putLogo", M::Put, "/printers/<arg>/logo", K::Printing, QLatin1StringView("logo"),
            logoBody, &W::logoWrite },
        { "printReceipt", M::Post, "/printers/<arg>/receipt", K::Printing, kOpReceipt, checkReceipt,
            &W::receipt, S::Receipt },
        { "printXReport", M::Post, "/printers/<arg>/x-report", K::Printing,
            QLatin1StringView("x-report"), emptyBody, &W::xReport, S::XReport },
        { "printZReport", M::Post, "/printers/<arg>/z-report", K::Printing,
            QLatin1StringView("z-report"), emptyBody, &W::zReport, S::ZReport },
        // The drawer, the logo and the document test leave no counter behind to read.
        { "printDocumentTest", M::Post, "/printers/<arg>/document-test", K::Printing,
            QLatin1StringView("document-test"), emptyBody, &W::documentTest },
        { "openDrawer", M::Post, "/printers/<arg>/drawer", K::Printing, QLatin1StringView("drawer"),
            emptyBody, &W::drawer },
        { "resetPrinter", M::Post, "/printers/<arg>/reset", K::Printing, QLatin1StringView("reset"),
            emptyBody, &W::reset, S::VoidOpen },
        { "getTask", M::Get, "/tasks/<arg>", K::Service, {}, nullptr, nullptr, {},
            &Service::taskRecord },
        { "listReceipts", M::Get, "/receipts", K::Service, {}, nullptr, nullptr, {},
            &Service::listing },
        { "getReceipt", M::Get, "/receipts/<arg>", K::Service, {}, nullptr, nullptr, {},
            &Service::receiptRecord },
        { "resolveReceipt", M::Post, "/receipts/<arg>/resolve", K::Service, {}, nullptr, nullptr,
            {}, &Service::resolve },
        // The day at a glance: a local day (today by default) or a Z period, from the records.
        { "getSummary", M::Get, "/summary", K::Service, {}, nullptr, nullptr, {},
            &Service::summary },
    };
    return table;
}

const Operation* operationNamed(const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    for (const Operation& op : operations())
        if (op.kind != OperationKind::Service && name == op.name)
            return &op;
    return nullptr;
}

} // namespace service
