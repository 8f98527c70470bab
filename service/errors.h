#pragma once
// Every error the service answers with, in one table: the code in the body, the HTTP status, and
// what it means. docs/service.md ("Errors") and openapi.json are held to this table by tests.
#include <QJsonObject>
#include <QString>
#include <span>

namespace service {

enum class Error {
    BadRequest,
    Unauthorized,
    Forbidden,
    NotFound,
    MethodNotAllowed,
    KeyReused,
    NotUnknown,
    TooLarge,
    UnsupportedMediaType,
    RequestTimeout,
    HeaderTooLarge,
    Refused,
    Internal,
    OutcomeUnknown,
    Unreachable,
    NotPrinted,
    Voided,
    Silent,
};

struct ErrorRow {
    Error error;
    const char* code; // the body's "error"
    int status; // HTTP
    bool printed; // false: nothing was printed; true only where it may have been
};

std::span<const ErrorRow> errorTable();
const ErrorRow& errorRow(Error e);
// The row of a body's "error" code; nothing for a code outside the table.
const ErrorRow* errorRowOf(const QString& code);

// {"error": code, "message": text}.
QJsonObject errorBody(Error e, const QString& message);

} // namespace service
