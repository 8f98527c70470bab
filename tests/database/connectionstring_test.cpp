// The ODBC connection string: the right attributes, and no setting can add or change one.
#include "database/connectionstring.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tuple>
#include <utility>
#include <vector>

using database::DatabaseError;
using database::odbcConnectionString;
#include <ostream>

namespace {

using Attributes = std::vector<std::pair<QString, QString>>;

// Reads a connection string back the way FreeTDS 1.3 does (measured): a braced value runs to
// the first "};" (or a closing brace at the very end) and is taken verbatim.
Attributes parse(const QString& s)
{
    Attributes out;
    qsizetype i = 0;
    while (i < s.size()) {
        const qsizetype eq = s.indexOf(u'=', i);
        if (eq < 0)
            break;
        const QString name = s.mid(i, eq - i);
        QString value;
        if (eq + 1 < s.size() && s.at(eq + 1) == u'{') {
            qsizetype end = s.indexOf(QLatin1StringView("};"), eq + 2);
            if (end < 0)
                end = s.endsWith(u'}') ? s.size() - 1 : s.size();
            value = s.mid(eq + 2, end - eq - 2);
            i = end + 2;
        } else {
            qsizetype end = s.indexOf(u';', eq + 1);
            if (end < 0)
                end = s.size();
            value = s.mid(eq + 1, end - eq - 1);
            i = end + 1;
        }
        out.emplace_back(name, value);
    }
    return out;
}

QStringList params(const QString& server, const QString& user = QStringLiteral("sa"),
    const QString& password = QStringLiteral("pw"),
    const QString& database = QStringLiteral("SELVANE"))
{
    return { QStringLiteral("DriverID=MSSQL"), QStringLiteral("MARS=yes"),
        QStringLiteral("Database=") + database, QStringLiteral("user_Name=") + user,
        QStringLiteral("password=") + password, QStringLiteral("Server=") + server };
}

Attributes expected(const QString& host, const QString& port,
    const QString& user = QStringLiteral("sa"), const QString& password = QStringLiteral("pw"),
    const QString& database = QStringLiteral("SELVANE"))
{
    Attributes out { { "DRIVER", "FreeTDS" }, { "SERVER", host } };
    if (!port.isNull())
        out.emplace_back("PORT", port);
    out.insert(out.end(),
        { { "DATABASE", database }, { "UID", user }, { "PWD", password }, { "TDS_Version", "7.4" },
            { "MARS_Connection", "Yes" }, { "ClientCharset", "UTF-8" } });
    return out;
}

struct StringCase {
    const char* name;
    QStringList params;
    Attributes expected;
};

void PrintTo(const StringCase& c, std::ostream* os)
{
    *os << c.name;
}

class DatabaseConnectionString : public ::testing::TestWithParam<StringCase> { };

TEST_P(DatabaseConnectionString, ParsesBackToTheSettings)
{
    const StringCase& c = GetParam();
    EXPECT_EQ(parse(odbcConnectionString(c.params, QStringLiteral("FreeTDS"))), c.expected);
}

INSTANTIATE_TEST_SUITE_P(DatabaseValues, DatabaseConnectionString,
    ::testing::Values(StringCase { "HostAndPort", params("db1,1433"), expected("db1", "1433") },
        StringCase { "HostAlone", params("db1"), expected("db1", QString()) },
        StringCase { "PortZero", params("db1,0"), expected("db1", "0") },
        StringCase { "PortWithoutHost", params(",1433"), expected("", "1433") },
        StringCase { "NothingSet", params(""), expected("", QString()) },
        StringCase {
            "NamedInstance", params("db1\\SQLEXPRESS"), expected("db1\\SQLEXPRESS", QString()) },
        // Only a number after the last comma is a port.
        StringCase { "CommaWithoutPort", params("db1,abc"), expected("db1,abc", QString()) },
        // Separators inside values stay inside one attribute.
        StringCase { "SeparatorsInValues", params("db1,1433", "a;UID=b{c", "p{w;PWD=x{{", "d{b;e="),
            expected("db1", "1433", "a;UID=b{c", "p{w;PWD=x{{", "d{b;e=") },
        StringCase { "OpeningBraceLast", params("db1", "u{", "{", "{{"),
            expected("db1", QString(), "u{", "{", "{{") },
        // Characters whose low byte is no "}" nor NUL reach the driver as typed.
        StringCase { "LookAlikes", params("db1", "x\uFF5D]", "€ĝ{", "Ğ\u0301"),
            expected("db1", QString(), "x\uFF5D]", "€ĝ{", "Ğ\u0301") },
        StringCase { "TurkishLetters", params("db1", "kullanıcı", "şifreĞİ", "Şirket"),
            expected("db1", QString(), "kullanıcı", "şifreĞİ", "Şirket") },
        // The data access layer's parameter names are not case-sensitive; the last line wins.
        StringCase { "NamesAnyCase",
            { "driverid=MSSQL", "mars=YES", "DATABASE=x", "USER_NAME=u", "Password=p", "server=h,1",
                "server=h,2" },
            expected("h", "2", "u", "p", "x") }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseConnectionStringMars, OffUnlessYes)
{
    for (const char* mars : { "no", "", "0" }) {
        QStringList p = params("db1");
        p[1] = QStringLiteral("MARS=") + QLatin1StringView(mars);
        const Attributes attrs = parse(odbcConnectionString(p, QStringLiteral("FreeTDS")));
        EXPECT_EQ(
            attrs.at(attrs.size() - 2), std::make_pair(QString("MARS_Connection"), QString("No")))
            << mars;
    }
}

// A value that either parser would not read back as one value is refused, and the refusal
// names the parameter but never shows the value: unixODBC ends a braced value at the first "}"
// (reading "}}" as one "}") and at a NUL, in a copy that keeps the low byte of every UTF-16
// unit; FreeTDS ends it at "};".
QString withNul(const char* before, const char* after)
{
    return QString::fromUtf8(before) + QChar(u'\0') + QString::fromUtf8(after);
}

struct RefusedValue {
    const char* name;
    QString value;
};

const RefusedValue RefusedValues[] = {
    { "BraceSemicolon", "x};DATABASE=master;secret" },
    { "Brace", "x}DRIVER=/tmp/secret.so;" },
    { "DoubledBraces", "x}}secret" },
    { "BraceAlone", "}" },
    { "BraceLast", "secret}" },
    { "Nul", withNul("x", "secret") },
    { "NarrowedToBrace", QString::fromUtf8("xŽsecret") },
    { "NarrowedToNul", QString::fromUtf8("xĀsecret") },
    { "HighSurrogateNarrowedToBrace",
        QStringLiteral("x") + QChar(0xD87D) + QChar(0xDC00) + "secret" },
    { "LowSurrogateNarrowedToBrace",
        QStringLiteral("x") + QChar(0xD800) + QChar(0xDC7D) + "secret" },
};

void PrintTo(const RefusedValue& c, std::ostream* os)
{
    *os << c.name;
}

class DatabaseConnectionStringRefuses
    : public ::testing::TestWithParam<std::tuple<int, RefusedValue>> { };

TEST_P(DatabaseConnectionStringRefuses, NamesTheParameterOnly)
{
    const auto& [line, refused] = GetParam();
    QStringList p = params("db1,1433");
    QString name = QStringLiteral("DriverID");
    QString driver = QStringLiteral("FreeTDS");
    if (line < 0) {
        driver = refused.value;
    } else {
        name = p[line].section(u'=', 0, 0);
        p[line] = name + u'=' + refused.value;
    }
    EXPECT_FALSE(database::passesOdbcIntact(refused.value));
    try {
        odbcConnectionString(p, driver);
        FAIL() << "accepted " << name.toStdString();
    } catch (const DatabaseError& e) {
        const QString what = QString::fromUtf8(e.what());
        EXPECT_TRUE(
            what.startsWith(QStringLiteral("The connection parameter \"%1\" holds ").arg(name)))
            << e.what();
        EXPECT_FALSE(what.contains(QLatin1StringView("secret"))) << e.what();
    }
}

std::string refusedName(const ::testing::TestParamInfo<std::tuple<int, RefusedValue>>& info)
{
    // Indexed by the line number plus one; lines 0 and 1 (DriverID, MARS) are not used.
    static const char* const lines[]
        = { "DriverID", "", "", "Database", "user_Name", "password", "Server" };
    return std::string(lines[std::get<0>(info.param) + 1]) + "_" + std::get<1>(info.param).name;
}

// The driver (-1), Database, user_Name, password, Server.
INSTANTIATE_TEST_SUITE_P(DatabaseLines, DatabaseConnectionStringRefuses,
    ::testing::Combine(::testing::Values(-1, 2, 3, 4, 5), ::testing::ValuesIn(RefusedValues)),
    refusedName);

TEST(DatabaseFreeTdsDriver, RegisteredNameElseLibrary)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath("odbcinst.ini");
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[PostgreSQL]\nDriver=psqlodbcw.so\n\n [freetds] \nDriver=libtdsodbc.so\n");
    file.close();
    EXPECT_EQ(database::freeTdsDriver(ini), QStringLiteral("FreeTDS"));

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[PostgreSQL]\nDriver=psqlodbcw.so\n");
    file.close();
    const QString library = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so");
    EXPECT_EQ(
        database::freeTdsDriver(ini), QFile::exists(library) ? library : QStringLiteral("FreeTDS"));
}

} // namespace
