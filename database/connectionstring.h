#pragma once
// Turns the module's parameter lines into an ODBC connection string for FreeTDS.
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace database {

// A failure of the connection or a query. what() is the text in UTF-8: the driver's own text
// where the driver produced it, with the password removed.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const QString& text);
};

// How long a login may take before the driver gives up, so a silent server cannot hang the
// caller.
inline constexpr int DefaultLoginTimeoutSeconds = 15;

// The value of parameter `name` among "Name=Value" lines (names compared without regard to
// case, the last line wins), or an empty text when no line names it.
QString paramValue(const QStringList& params, const QString& name);

// The connection string for the FreeTDS driver `odbcDriver` (a registered name or a library
// path): "Server=host,port" becomes SERVER and PORT, "user_Name" UID, "password" PWD, "MARS"
// MARS_Connection. Every value is wrapped in braces and passed verbatim, because FreeTDS ends a
// braced value at the first "};" and does not undouble "}}". A value holding "};" therefore
// cannot be passed at all: raises DatabaseError naming the parameter (never its value).
QString odbcConnectionString(const QStringList& params, const QString& odbcDriver);

// The FreeTDS ODBC driver: its name when unixODBC has it registered in `odbcinstPath`, else the
// library's path when that file exists, else the name anyway (the driver manager then reports
// that it cannot find it).
QString freeTdsDriver(const QString& odbcinstPath = QStringLiteral("/etc/odbcinst.ini"));

} // namespace database
