/*
 * Maps each error to its body code, HTTP status and whether something may have been printed, all
 * from one constant table. Lookups scan it from the top, by enumerator or by body code, and return
 * references or pointers into it, which stay valid for the whole run. The body's code comes from
 * the same row as the status, so the two agree.
 */
#include "errors.h"

namespace service {

namespace {

    // The first row doubles as the fallback of errorRow, so new rows go below it.
    constexpr ErrorRow kErrors[] = {
        { Error::BadRequest, "bad_request", 400, false },
        { Error::Unauthorized, "unauthorized", 401, false },
        { Error::Forbidden, "forbidden", 403, false },
        { Error::NotFound, "not_found", 404, false },
        { Error::MethodNotAllowed, "method_not_allowed", 405, false },
        { Error::KeyReused, "key_reused", 409, false },
        { Error::NotUnknown, "not_unknown", 409, false },
        { Error::TooLarge, "too_large", 413, false },
        { Error::UnsupportedMediaType, "unsupported_media_type", 415, false },
        // Refused by the connection's watch before the request reached a route.
        { Error::RequestTimeout, "request_timeout", 408, false },
        { Error::HeaderTooLarge, "header_too_large", 431, false },
        { Error::Refused, "refused", 422, false },
        // A failure of the service itself: it may have come after the printer was touched.
        { Error::Internal, "internal", 500, true },
        { Error::OutcomeUnknown, "outcome_unknown", 502, true },
        { Error::Unreachable, "unreachable", 503, false },
        { Error::NotPrinted, "not_printed", 503, false },
        { Error::Voided, "voided", 503, false },
        { Error::Silent, "silent", 504, false },
    };

} // namespace

std::span<const ErrorRow> errorTable()
{
    return kErrors;
}

const ErrorRow& errorRow(Error e)
{
    for (const ErrorRow& r : kErrors)
        if (r.error == e)
            return r;
    // An enumerator without a row is reported as bad_request with status 400.
    return kErrors[0];
}

const ErrorRow* errorRowOf(const QString& code)
{
    // The match is exact and case-sensitive: "voided" finds its row, "Voided" yields null.
    for (const ErrorRow& r : kErrors)
        if (code == QLatin1String(r.code))
            return &r;
    return nullptr;
}

QJsonObject errorBody(Error e, const QString& message)
{
    return QJsonObject { { QStringLiteral("error"), QLatin1String(errorRow(e).code) },
        { QStringLiteral("message"), message } };
}

} // namespace service
