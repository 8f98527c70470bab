// What really reaches a server: the settings arrive in the login exactly as stored, whatever
// characters they hold, and a server that never answers does not hang the caller.
#include "database/mainDM.h"
#include "faketds.h"
#include "settingsfile.h"

using database::DatabaseError;
#include <ostream>

namespace {

struct LoginCase {
    const char* name;
    const char* user;
    const char* password;
    const char* database;
};

void PrintTo(const LoginCase& c, std::ostream* os)
{
    *os << c.name;
}

class DatabaseLogin : public SettingsFileTest, public ::testing::WithParamInterface<LoginCase> { };

TEST_P(DatabaseLogin, SettingsArriveVerbatim)
{
    const LoginCase& c = GetParam();
    FakeTdsServer server(FakeTdsServer::Mode::Login);
    writeSettings(QStringLiteral("[SERVER]\nPORT=%1\nFIRMADATABASE=%2\n"
                                 "[DATABASE]\nSERVER=127.0.0.1\nUSER=%3\nPASSWORD=%4\n")
                      .arg(server.port())
                      .arg(QString::fromUtf8(c.database), QString::fromUtf8(c.user),
                          QString::fromUtf8(c.password))
                      .toUtf8());
    TDM dm;
    QString error;
    try {
        dm.conn->Open();
    } catch (const DatabaseError& e) {
        error = QString::fromUtf8(e.what());
    }
    const FakeTdsServer::Login login = server.finish();

    ASSERT_TRUE(login.received) << error.toStdString();
    EXPECT_EQ(login.user, QString::fromUtf8(c.user));
    EXPECT_EQ(login.password, QString::fromUtf8(c.password));
    EXPECT_EQ(login.database, QString::fromUtf8(c.database));
    EXPECT_EQ(login.server, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(login.marsRequested);
    // The fake hangs up after the login: the driver's own text, without the password.
    EXPECT_TRUE(error.contains(QLatin1StringView("[FreeTDS]"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QString::fromUtf8(c.password))) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(DatabaseValues, DatabaseLogin,
    ::testing::Values(LoginCase { "Plain", "sa", "Parola1", "SELVANE" },
        LoginCase { "Separators", "a;UID=b", "p;PWD=x;", "d;DATABASE=master" },
        LoginCase { "Braces", "{u}", "}}p{", "d}b}}" },
        LoginCase { "TurkishLetters", "kullanıcı", "şifreĞÜİ", "Şirket Çağ" }),
    [](const auto& info) { return std::string(info.param.name); });

using DatabaseSilentServer = SettingsFileTest;

TEST_F(DatabaseSilentServer, TimesOut)
{
    FakeTdsServer server(FakeTdsServer::Mode::Silent);
    writeSettings(
        QStringLiteral("[SERVER]\nPORT=%1\n[DATABASE]\nSERVER=127.0.0.1\nPASSWORD=Sessiz\n")
            .arg(server.port())
            .toUtf8());
    TDM dm;
    EXPECT_EQ(dm.conn->LoginTimeout(), database::DefaultLoginTimeoutSeconds);
    // Keeps the test short; the server stays silent until the client gives up.
    dm.conn->setLoginTimeout(1);
    try {
        dm.conn->Open();
        FAIL() << "opened against a silent server";
    } catch (const DatabaseError& e) {
        const QString error = QString::fromUtf8(e.what());
        EXPECT_TRUE(error.contains(QLatin1StringView("Timeout expired"))) << e.what();
        EXPECT_FALSE(error.contains(QLatin1StringView("Sessiz"))) << e.what();
    }
    EXPECT_FALSE(dm.conn->Connected());
}

} // namespace
