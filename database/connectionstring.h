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

// True when `value`, wrapped in braces, is read back as exactly one value by both parsers of
// the connection string: unixODBC's driver manager ends a braced value at the first "}" (and at
// a NUL) in its 8-bit copy of the string, which it makes by keeping the low byte of each UTF-16
// unit, so U+xx7D and U+xx00 count as "}" and NUL; FreeTDS ends it at "};". Any UTF-16 unit
// whose low byte is 0x7D or 0x00 is therefore refused; Turkish letters all pass.
bool passesOdbcIntact(const QString& value);

// Raises DatabaseError "<subject> holds ..." unless passesOdbcIntact(value). `subject` names the
// setting or parameter; the value itself is never part of the text.
void requireOdbcIntact(const QString& value, const QString& subject);

// The connection string for the FreeTDS driver `odbcDriver` (a registered name or a library
// path): "Server=host,port" becomes SERVER and PORT, "user_Name" UID, "password" PWD, "MARS"
// MARS_Connection. Every value is wrapped in braces and passed verbatim (neither parser agrees
// on an escape for "}"); a value that cannot be carried that way raises DatabaseError naming
// the parameter (never its value) before anything reaches the driver manager.
QString odbcConnectionString(const QStringList& params, const QString& odbcDriver);

// The FreeTDS ODBC driver: its name when unixODBC has it registered in `odbcinstPath`, else the
// library's path when that file exists, else the name anyway (the driver manager then reports
// that it cannot find it).
QString freeTdsDriver(const QString& odbcinstPath = QStringLiteral("/etc/odbcinst.ini"));

} // namespace database
