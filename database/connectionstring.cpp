/*
 * Builds the connection string for FreeTDS from "Name=Value" lines and finds the driver to name in
 * it. The builder looks each parameter up, splits a port off the server, and adds one braced
 * attribute at a time through a helper that refuses values the braces cannot carry. A refusal is
 * thrown in the middle of the building, so the caller gets either a complete string or none.
 */
#include "connectionstring.h"

#include <QFile>
#include <QFileInfo>

namespace database {

namespace {

    // Where Debian's tdsodbc puts the driver when nothing registers it.
    constexpr QLatin1StringView FreeTdsLibrary { "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so" };
    constexpr QLatin1StringView FreeTdsName { "FreeTDS" };
    // 7.4 is SQL Server 2012 and later; older servers answer with the version they speak.
    constexpr QLatin1StringView TdsVersion { "7.4" };

    // ASCII digits only; QChar::isDigit would also take the digits of other scripts. Empty text is
    // refused, so "dbhost," keeps its comma and gets no port.
    bool isDigits(const QString& text)
    {
        if (text.isEmpty())
            return false;
        for (const QChar c : text) {
            if (c < u'0' || c > u'9')
                return false;
        }
        return true;
    }

    void addAttribute(
        QString& out, QLatin1StringView attribute, const QString& value, const QString& paramName)
    {
        // Checked before anything is appended. The braces let a value hold ";" or "=" without
        // being split there.
        requireOdbcIntact(value, QStringLiteral("The connection parameter \"%1\"").arg(paramName));
        out += attribute;
        out += QLatin1StringView("={");
        out += value;
        out += QLatin1StringView("};");
    }

} // namespace

DatabaseError::DatabaseError(const QString& text)
    : std::runtime_error(text.toStdString())
{
}

bool passesOdbcIntact(const QString& value)
{
    for (const QChar c : value) {
        const char16_t unit = c.unicode();
        // Looks at the low byte alone: U+017D ends in 7D and U+0100 in 00, so both are refused,
        // while U+015F ends in 5F and passes.
        if ((unit & 0xFF) == 0x7D || (unit & 0xFF) == 0x00)
            return false;
    }
    return true;
}

void requireOdbcIntact(const QString& value, const QString& subject)
{
    if (passesOdbcIntact(value))
        return;
    throw DatabaseError(subject
        + QStringLiteral(" holds \"}\", a NUL or a character that the ODBC driver manager "
                         "reads as one of them, which would end the value early; it cannot be "
                         "passed to the database driver"));
}

QString paramValue(const QStringList& params, const QString& name)
{
    QString value;
    for (const QString& line : params) {
        // Split at the first "=", so "password=a=b" gives "a=b". A line without "=" counts as a
        // name with an empty value and overrides an earlier line of that name. Names are not
        // trimmed.
        const qsizetype eq = line.indexOf(u'=');
        const QString lineName = eq < 0 ? line : line.left(eq);
        if (lineName.compare(name, Qt::CaseInsensitive) == 0)
            value = eq < 0 ? QString() : line.mid(eq + 1);
    }
    return value;
}

QString odbcConnectionString(const QStringList& params, const QString& odbcDriver)
{
    // "host,port" is SQL Server's own notation; FreeTDS wants the two apart.
    const QString server = paramValue(params, QStringLiteral("Server"));
    QString host = server;
    QString port;
    const qsizetype comma = server.lastIndexOf(u',');
    // "dbhost,1433" gives host "dbhost" and port "1433"; "dbhost,abc" stays whole as the host,
    // because what follows the last comma is not a number.
    if (comma >= 0 && isDigits(server.mid(comma + 1))) {
        host = server.left(comma);
        port = server.mid(comma + 1);
    }
    const QString mars = paramValue(params, QStringLiteral("MARS"));
    // Any other value, or a missing line, means "No".
    const bool marsOn = mars.compare(QLatin1StringView("yes"), Qt::CaseInsensitive) == 0
        || mars.compare(QLatin1StringView("true"), Qt::CaseInsensitive) == 0;

    QString out;
    addAttribute(out, QLatin1StringView("DRIVER"), odbcDriver, QStringLiteral("DriverID"));
    addAttribute(out, QLatin1StringView("SERVER"), host, QStringLiteral("Server"));
    // Without a port the attribute is left out, since an empty one would still be a PORT setting.
    if (!port.isEmpty())
        addAttribute(out, QLatin1StringView("PORT"), port, QStringLiteral("Server"));
    addAttribute(out, QLatin1StringView("DATABASE"), paramValue(params, QStringLiteral("Database")),
        QStringLiteral("Database"));
    addAttribute(out, QLatin1StringView("UID"), paramValue(params, QStringLiteral("user_Name")),
        QStringLiteral("user_Name"));
    addAttribute(out, QLatin1StringView("PWD"), paramValue(params, QStringLiteral("password")),
        QStringLiteral("password"));
    addAttribute(out, QLatin1StringView("TDS_Version"), TdsVersion, QStringLiteral("TDS_Version"));
    addAttribute(out, QLatin1StringView("MARS_Connection"),
        marsOn ? QStringLiteral("Yes") : QStringLiteral("No"), QStringLiteral("MARS"));
    // Turkish letters in names and data need a Unicode client character set.
    addAttribute(out, QLatin1StringView("ClientCharset"), QStringLiteral("UTF-8"),
        QStringLiteral("ClientCharset"));
    return out;
}

QString freeTdsDriver(const QString& odbcinstPath)
{
    QFile ini(odbcinstPath);
    if (ini.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString wanted = QLatin1Char('[') + FreeTdsName + QLatin1Char(']');
        while (!ini.atEnd()) {
            const QString line = QString::fromUtf8(ini.readLine()).trimmed();
            // Only the section heading is looked for, in any case; its contents are not read. A
            // file that cannot be opened leads to the library check below, as a missing section
            // does.
            if (line.compare(wanted, Qt::CaseInsensitive) == 0)
                return FreeTdsName;
        }
    }
    if (QFileInfo(FreeTdsLibrary).isFile())
        return FreeTdsLibrary;
    return FreeTdsName;
}

} // namespace database
