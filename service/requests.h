#pragma once
// The bodies callers send, checked completely before anything is stored or printed, and turned
// into one canonical form: the same request always has the same text, and so the same digest.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace service {

struct Checked {
    QJsonObject canonical; // what the worker reads
    QString error; // "field: reason" when the body is refused
};

// {"lines": [{"name", "quantity", "price", "vat"}...], "cash", "card"}: quantities up to three
// decimals, prices (VAT included) up to four, money in two; numbers as JSON numbers or text.
// Without cash and card the total is paid in cash; the payments must cover the total and the
// card no more than what cash leaves.
Checked checkReceipt(const QByteArray& body, int maxLines);
// {"lines": [up to six texts]}.
Checked checkLogo(const QByteArray& body);
// {"printed": true|false, "document": N (printed only), "by": "operator"}: an operator's word on
// an unknown record.
Checked checkResolution(const QByteArray& body);
// An empty body or an empty JSON object: the operations that take no parameters.
Checked checkEmpty(const QByteArray& body);

// The digest that ties an idempotency key to its request.
QString requestDigest(
    const QString& printer, const QString& operation, const QJsonObject& canonical);

} // namespace service
