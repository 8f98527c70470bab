#pragma once
// Every operation the service offers, one row each: its operationId in openapi.json, its HTTP
// method and path, its kind (recorded and run at most once per key, a query of the printer, or
// answered by the service itself), its body check, and the function that carries it out. The
// routes, the worker's dispatch and the OpenAPI test are all driven by this table.
#include "requests.h"

#include "sdk/settlement.h"

#include <QFuture>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QLatin1StringView>
#include <optional>
#include <span>

namespace service {

class PrinterWorker;
class Service;
struct Outcome;

// The receipts: what the listing and the summary show unless asked for another operation.
inline constexpr QLatin1StringView kOpReceipt { "receipt" };

enum class OperationKind {
    Printing, // recorded in the store before the printer is touched, run at most once per key
    Query, // asked of the printer through its queue; nothing is recorded
    Service, // answered by the service from its store, settings or resources
};

struct Operation {
    const char* id; // openapi.json's operationId
    QHttpServerRequest::Method method;
    const char* path; // <arg>: one segment (a printer id, a task, a key)
    OperationKind kind;
    // The worker's and the store's name of a printer's operation; empty for the service's own.
    QLatin1StringView name {};
    // Printing ones: the body, checked whole and made canonical before anything is stored.
    Checked (*check)(const QByteArray& body, int maxLines) = nullptr;
    // Printing ones and queries: runs it on the worker's thread (task: the record's).
    Outcome (PrinterWorker::*run)(const QString& task, const QJsonObject& body) = nullptr;
    // What the printer's counters can tell of it after a lost answer (nothing: the operator).
    std::optional<sdk::SettledOperation> settled {};
    // The service's own: answers on the HTTP thread (arg: the path's <arg>, or empty).
    QFuture<QHttpServerResponse> (Service::*serve)(
        const QHttpServerRequest& request, const QString& arg)
        = nullptr;
};

std::span<const Operation> operations();
// The printer's operation of that name (recorded or a query); nothing for another name.
const Operation* operationNamed(const QString& name);

} // namespace service
