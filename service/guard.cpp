/*
 * Judges a request by its Host, Origin and Content-Type headers. Host names pass through one
 * normalization both when HostRule collects them and when a header is parsed, so a plain string
 * comparison is enough later. The name list is built once, in the constructor, so addresses the
 * machine gains afterwards are not in it.
 */
#include "guard.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

namespace service {

namespace {

    QString normalized(const QString& name)
    {
        QString n = name.trimmed().toLower();
        while (n.endsWith(u'.'))
            n.chop(1); // "localhost." is "localhost"
        return n;
    }

} // namespace

QString hostOfHeader(const QByteArray& raw)
{
    const QString h = QString::fromLatin1(raw).trimmed();
    if (h.isEmpty())
        return {};
    // For "[::1]:8080" the closing bracket is at index 4, so three characters, "::1", are the host
    // and ":8080" is the rest.
    if (h.startsWith(u'[')) {
        const qsizetype close = h.indexOf(u']');
        if (close < 0)
            return {};
        const QString rest = h.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return {};
        return normalized(h.mid(1, close - 1));
    }
    const qsizetype colon = h.indexOf(u':');
    if (colon >= 0 && h.indexOf(u':', colon + 1) >= 0)
        return {}; // an IPv6 address must come in brackets
    QString name = colon < 0 ? h : h.left(colon);
    // A colon needs a number from 0 to 65535 after it: "till:" and "till:70000" both give an empty
    // host.
    if (colon >= 0) {
        bool ok = false;
        const int port = h.mid(colon + 1).toInt(&ok, 10);
        if (!ok || port < 0 || port > 65535)
            return {};
    }
    // isLetterOrNumber also accepts letters such as é, hence the separate ASCII bound.
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_') || c.unicode() > 127)
            return {};
    return normalized(name);
}

HostRule::HostRule(const QString& listenAddress, const QStringList& configured)
{
    m_names = { QStringLiteral("localhost"), QStringLiteral("localhost.localdomain"),
        QStringLiteral("ip6-localhost"), QStringLiteral("ip6-loopback") };
    m_names.append(normalized(listenAddress));
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        QHostAddress plain = a;
        // A link-local address prints as "fe80::1%eth0"; without its scope it can equal a
        // bracketed host.
        plain.setScopeId(QString());
        m_names.append(normalized(plain.toString()));
    }
    const QString host = normalized(QHostInfo::localHostName());
    if (!host.isEmpty()) {
        m_names.append(host);
        m_names.append(host + QStringLiteral(".local"));
    }
    for (const QString& c : configured)
        m_names.append(normalized(c));
}

HostRule HostRule::only(const QStringList& names)
{
    HostRule r;
    for (const QString& n : names)
        r.m_names.append(normalized(n));
    return r;
}

bool HostRule::allowed(const QByteArray& hostHeader) const
{
    // Tested before parsing, because hostOfHeader returns the same empty string for absent and
    // malformed headers.
    if (hostHeader.isNull())
        return true;
    const QString host = hostOfHeader(hostHeader);
    if (host.isEmpty())
        return false;
    const QHostAddress address(host);
    if (!address.isNull() && address.isLoopback())
        return true;
    return m_names.contains(host);
}

bool originAllowed(
    const QByteArray& origin, const QByteArray& hostHeader, bool https, const QString& corsOrigin)
{
    if (origin.isNull())
        return true;
    const QString o = QString::fromLatin1(origin).trimmed();
    if (!corsOrigin.isEmpty() && o.compare(corsOrigin, Qt::CaseInsensitive) == 0)
        return true;
    if (hostHeader.isEmpty())
        return false;
    const QString own = (https ? QStringLiteral("https://") : QStringLiteral("http://"))
        + QString::fromLatin1(hostHeader).trimmed();
    return o.compare(own, Qt::CaseInsensitive) == 0;
}

bool isJsonContentType(const QByteArray& contentType)
{
    // Parameters are dropped, so "application/json; charset=utf-8" passes.
    const QByteArray type = contentType.split(';').value(0).trimmed().toLower();
    return type == "application/json";
}

} // namespace service
