// A stand-in ODBC driver that only tells on itself: when unixODBC loads it or calls it, it
// appends a line to the file named by NIVRA_ODBC_PROBE_LOG ("loaded", then "connect " and the
// connection string it was handed). Every connection attempt fails. Tests name it where a
// setting could smuggle in a DRIVER, FILEDSN, SAVEFILE or DSN attribute, and check that it
// stays silent.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void record(const std::string& line)
{
    const char* path = std::getenv("NIVRA_ODBC_PROBE_LOG");
    if (!path || !*path)
        return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fputs((line + '\n').c_str(), f);
        std::fclose(f);
    }
}

// UTF-8 of a UTF-16 connection string; the driver manager hands unixODBC's 2-byte SQLWCHAR.
std::string utf8(const SQLWCHAR* in, SQLSMALLINT length)
{
    std::string out;
    for (SQLSMALLINT i = 0; length == SQL_NTS ? in[i] != 0 : i < length; ++i) {
        const unsigned c = in[i];
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

[[gnu::constructor]] void loaded()
{
    record("loaded");
}

int handle;

} // namespace

extern "C" {

[[gnu::visibility("default")]] SQLRETURN SQL_API SQLAllocHandle(
    SQLSMALLINT, SQLHANDLE, SQLHANDLE* out)
{
    record("alloc");
    *out = &handle;
    return SQL_SUCCESS;
}

[[gnu::visibility("default")]] SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT, SQLHANDLE)
{
    return SQL_SUCCESS;
}

[[gnu::visibility("default")]] SQLRETURN SQL_API SQLSetEnvAttr(
    SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)
{
    return SQL_SUCCESS;
}

[[gnu::visibility("default")]] SQLRETURN SQL_API SQLSetConnectAttr(
    SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER)
{
    return SQL_SUCCESS;
}

[[gnu::visibility("default")]] SQLRETURN SQL_API SQLSetConnectAttrW(
    SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER)
{
    return SQL_SUCCESS;
}

[[gnu::visibility("default")]] SQLRETURN SQL_API SQLDisconnect(SQLHDBC)
{
    return SQL_SUCCESS;
}

[[gnu::visibility("default")]] SQLRETURN SQL_API SQLGetDiagRec(
    SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*)
{
    return SQL_NO_DATA;
}

[[gnu::visibility("default")]] SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT, SQLHANDLE, SQLSMALLINT,
    SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*)
{
    return SQL_NO_DATA;
}

[[gnu::visibility("default")]] SQLRETURN SQL_API SQLDriverConnect(SQLHDBC, SQLHWND, SQLCHAR* in,
    SQLSMALLINT length, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT)
{
    const char* text = reinterpret_cast<const char*>(in);
    record("connect " + (length == SQL_NTS ? std::string(text) : std::string(text, length)));
    return SQL_ERROR;
}

[[gnu::visibility("default")]] SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC, SQLHWND, SQLWCHAR* in,
    SQLSMALLINT length, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT)
{
    record("connect " + utf8(in, length));
    return SQL_ERROR;
}

} // extern "C"
