#pragma once
// What keeps other web pages out: a browser on the till's computer runs any site's script, and a
// site can post a form or rebind its own name to 127.0.0.1. Pure functions over the request's
// headers, so each rule is tested on its own.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace service {

// The host part of a Host header ("127.0.0.1:8080" → "127.0.0.1", "[::1]:8080" → "::1"), lower
// case; empty when the header is malformed.
QString hostOfHeader(const QByteArray& host);

// The names a request may call the service by: loopback names and addresses, the listen
// address, this machine's own addresses and host name, and the configured ones.
class HostRule {
public:
    HostRule(const QString& listenAddress, const QStringList& configured);
    // For tests: exactly these names (loopback ones are always allowed).
    static HostRule only(const QStringList& names);
    // A missing Host header is allowed: browsers always send one.
    bool allowed(const QByteArray& hostHeader) const;

private:
    HostRule() = default;
    QStringList m_names;
};

// The Origin rule: absent (a till, curl), the service's own origin (the page it serves: scheme
// and the request's Host), or the configured CORS origin. "null" and anything else is foreign.
bool originAllowed(
    const QByteArray& origin, const QByteArray& hostHeader, bool https, const QString& corsOrigin);

// A write must say it is JSON: a form (text/plain, urlencoded, multipart) cannot.
bool isJsonContentType(const QByteArray& contentType);

} // namespace service
