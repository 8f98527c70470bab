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
    const char* password; // as the server must receive it
    const char* database;
    // As written in the file when it differs: the reader trims and takes off one pair of quotes.
    const char* storedPassword = nullptr;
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
                          QString::fromUtf8(c.storedPassword ? c.storedPassword : c.password))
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
        LoginCase { "OpeningBraces", "{u{", "{{p{", "d{b{{" },
        LoginCase { "TurkishLetters", "kullanıcı", "şifreĞÜİ", "Şirket Çağ" },
        // Outer blanks and quotes belong to the file's format: quoted once more, they arrive.
        LoginCase { "OuterBlanksQuoted", "sa", "  spaced pw  ", "SELVANE", "\"  spaced pw  \"" },
        LoginCase { "OuterQuotesQuoted", "sa", "\"quoted\"", "SELVANE", "'\"quoted\"'" },
        LoginCase { "InnerQuotesKept", "sa", "p\"w'x", "SELVANE", "p\"w'x" },
        LoginCase {
            "OuterBlanksUnquotedAreTrimmed", "sa", "spaced pw", "SELVANE", "  spaced pw  " },
        LoginCase { "OuterQuotesUnquotedAreTakenOff", "sa", "quoted", "SELVANE", "\"quoted\"" }),
    [](const auto& info) { return std::string(info.param.name); });

// A server that echoes the password in its refusal: the error shows none of it, however the
// echo arrives, and the rest of the message is left as it was.
struct EchoCase {
    const char* name;
    QString password;
    QString refusal;
    QString kept; // a part of the message that must survive
};

void PrintTo(const EchoCase& c, std::ostream* os)
{
    *os << c.name;
}

QString withNul(const char* before, const char* after)
{
    return QString::fromUtf8(before) + QChar(u'\0') + QString::fromUtf8(after);
}

class DatabaseEchoedPassword : public SettingsFileTest,
                               public ::testing::WithParamInterface<EchoCase> { };

TEST_P(DatabaseEchoedPassword, NoPartOfItInTheError)
{
    const EchoCase& c = GetParam();
    FakeTdsServer server(FakeTdsServer::Mode::Refuse, c.refusal);
    writeSettings(QStringLiteral("[SERVER]\nPORT=%1\n[DATABASE]\nSERVER=127.0.0.1\nUSER=sa\n"
                                 "PASSWORD=\"%2\"\n")
                      .arg(server.port())
                      .arg(c.password)
                      .toUtf8());
    TDM dm;
    QString error;
    try {
        dm.conn->Open();
        ADD_FAILURE() << "opened against a refusing server";
    } catch (const DatabaseError& e) {
        error = QString::fromUtf8(e.what());
    }
    ASSERT_EQ(server.finish().password, c.password);
    EXPECT_TRUE(error.contains(QLatin1StringView("Login failed"))) << error.toStdString();
    EXPECT_TRUE(error.contains(c.kept)) << error.toStdString();
    EXPECT_FALSE(error.contains(QChar(u'\0'))) << error.toStdString();
    if (c.password.size() < database::PasswordPrefixMinLength) {
        EXPECT_FALSE(error.contains(u' ' + c.password + u' ')) << error.toStdString();
    }
    for (qsizetype n = database::PasswordPrefixMinLength; n <= c.password.size(); ++n) {
        EXPECT_FALSE(error.contains(c.password.left(n)))
            << n << " characters shown: " << error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(DatabaseRefusals, DatabaseEchoedPassword,
    ::testing::Values(EchoCase { "Whole", "Gizli-Parola-2024",
                          "Login failed, password Gizli-Parola-2024.", "password ****." },
        // The driver stack ends the message at the NUL: what arrives is a start of the password.
        EchoCase { "CutAtANul", "Gizli-Parola-2024", withNul("Login failed: 'Gizli-Par", "ola'"),
            "Login failed: '****" },
        EchoCase { "CutAtANulPastIt", "Gizli-Parola-2024",
            withNul("Login failed: 'Gizli-Parola-2024' ", "trailing"), "Login failed: '****'" },
        EchoCase { "OneCharacter", "1", "Login failed on port 1433, password 1 wrong",
            "port 1433, password **** wrong" }),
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
