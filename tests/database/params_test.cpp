// The six parameter lines that the module builds from the settings file before every opening.
#include "database/mainDM.h"
#include "settingsfile.h"
#include <ostream>

namespace {

struct ParamsCase {
    const char* name;
    const char* file; // null: no settings file at all
    QStringList expected;
};

void PrintTo(const ParamsCase& c, std::ostream* os)
{
    *os << c.name;
}

QStringList lines(
    const QString& database, const QString& user, const QString& password, const QString& server)
{
    return { QStringLiteral("DriverID=MSSQL"), QStringLiteral("MARS=yes"),
        QStringLiteral("Database=") + database, QStringLiteral("user_Name=") + user,
        QStringLiteral("password=") + password, QStringLiteral("Server=") + server };
}

class DatabaseParams : public SettingsFileTest,
                       public ::testing::WithParamInterface<ParamsCase> { };

TEST_P(DatabaseParams, SixLinesInOrder)
{
    const ParamsCase& c = GetParam();
    if (c.file)
        writeSettings(c.file);
    TDM dm;
    // Lines left from an earlier opening must not survive the rebuild.
    dm.conn->Params() << QStringLiteral("Server=stale") << QStringLiteral("Extra=1");
    dm.conn->TxOptions() = { false, false };

    dm.connBeforeConnect(dm.conn);

    EXPECT_EQ(dm.conn->Params(), c.expected);
    EXPECT_TRUE(dm.conn->TxOptions().autoStart);
    EXPECT_TRUE(dm.conn->TxOptions().autoCommit);
}

const char* const Full = "[SERVER]\nPORT=1433\nFIRMADATABASE=Firma\n"
                         "[DATABASE]\nSERVER=db1\nUSER=sa\nPASSWORD=gizli\n";

INSTANTIATE_TEST_SUITE_P(DatabaseSettings, DatabaseParams,
    ::testing::Values(
        ParamsCase { "PortAppended", Full, lines("Firma", "sa", "gizli", "db1,1433") },
        ParamsCase { "PortMissing", "[DATABASE]\nSERVER=db1\n", lines("SELVANE", "", "", "db1") },
        ParamsCase { "PortMinusOne", "[SERVER]\nPORT=-1\n[DATABASE]\nSERVER=db1\n",
            lines("SELVANE", "", "", "db1") },
        ParamsCase { "PortZero", "[SERVER]\nPORT=0\n[DATABASE]\nSERVER=db1\n",
            lines("SELVANE", "", "", "db1,0") },
        ParamsCase { "ServerMissing", "[SERVER]\nPORT=1433\n", lines("SELVANE", "", "", ",1433") },
        ParamsCase { "NoSettingsFile", nullptr, lines("SELVANE", "", "", "") },
        // The port is an integer key: hex reads as its value, junk as "no port".
        ParamsCase { "PortHex", "[SERVER]\nPORT=0x599\n[DATABASE]\nSERVER=db1\n",
            lines("SELVANE", "", "", "db1,1433") },
        ParamsCase { "PortNotANumber", "[SERVER]\nPORT=abc\n[DATABASE]\nSERVER=db1\n",
            lines("SELVANE", "", "", "db1") },
        // Keys sit in crossed sections: a host under [SERVER] or a port under [DATABASE] is not
        // read.
        ParamsCase { "CrossedSections", "[SERVER]\nSERVER=wrong\nUSER=wrong\n[DATABASE]\nPORT=9\n",
            lines("SELVANE", "", "", "") },
        // Values as stored, Turkish letters and one pair of quotes taken off by the reader.
        ParamsCase { "ValuesAsStored",
            "[SERVER]\nFIRMADATABASE=Şirket Ğ\n[DATABASE]\nSERVER=db1\\SQLEXPRESS\n"
            "USER=\"kullanıcı\"\nPASSWORD=p;w{=x\n",
            lines("Şirket Ğ", "kullanıcı", "p;w{=x", "db1\\SQLEXPRESS") }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
