// No database setting can reach unixODBC's driver manager as more than its own value: through
// the real QODBC -> unixODBC path, a setting that tries to add DRIVER, FILEDSN, SAVEFILE or DSN
// is refused by name before anything is loaded, and the stand-in driver it names (which records
// every load) stays silent. Values that only look hostile go through as one value: the driver
// manager still loads FreeTDS.
#include "database/mainDM.h"
#include "settingsfile.h"

#include <QDir>
#include <QTemporaryDir>
#include <ostream>
#include <string>
#include <tuple>

using database::DatabaseError;

namespace {

const QString ProbePath = QStringLiteral(NIVRA_ODBC_PROBE);

struct Setting {
    const char* name; // as the error names it
    const char* section;
    const char* key;
};

const Setting Settings[] = {
    { "[DATABASE] SERVER", "DATABASE", "SERVER" },
    { "[SERVER] FIRMADATABASE", "SERVER", "FIRMADATABASE" },
    { "[DATABASE] USER", "DATABASE", "USER" },
    { "[DATABASE] PASSWORD", "DATABASE", "PASSWORD" },
};

// A value for a setting; "%1" stands for the stand-in driver's path, "%2" for a scratch folder.
struct Payload {
    const char* name;
    QString value;
};

class InjectionTest : public SettingsFileTest {
protected:
    void SetUp() override
    {
        SettingsFileTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        m_savedLog = qgetenv("NIVRA_ODBC_PROBE_LOG");
        m_savedOdbcIni = qgetenv("ODBCINI");
        qputenv("NIVRA_ODBC_PROBE_LOG", QFile::encodeName(logPath()));
        // A file DSN and a user DSN that both name the stand-in driver.
        writeFile(m_dir.filePath("probe.dsn"), "[ODBC]\nDRIVER=" + ProbePath.toUtf8() + '\n');
        writeFile(m_dir.filePath("odbc.ini"), "[probe]\nDriver=" + ProbePath.toUtf8() + '\n');
        qputenv("ODBCINI", QFile::encodeName(m_dir.filePath("odbc.ini")));
    }

    void TearDown() override
    {
        restore("NIVRA_ODBC_PROBE_LOG", m_savedLog);
        restore("ODBCINI", m_savedOdbcIni);
        SettingsFileTest::TearDown();
    }

    QString logPath() const { return m_dir.filePath("probe.log"); }
    QString savePath() const { return m_dir.filePath("saved.dsn"); }

    std::string probeLog() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    QString expand(QString value) const
    {
        return value.replace(QLatin1StringView("%1"), ProbePath)
            .replace(QLatin1StringView("%2"), m_dir.path());
    }

    // Settings pointing at a loopback port nothing listens on, with `value` in one setting.
    void writeWith(const Setting& setting, const QString& value)
    {
        QString server = QStringLiteral("127.0.0.1");
        QString firma = QStringLiteral("Firma");
        QString user = QStringLiteral("sa");
        QString password = QStringLiteral("Parola");
        const QString key = QString::fromLatin1(setting.key);
        if (key == QLatin1StringView("SERVER"))
            server = value;
        else if (key == QLatin1StringView("FIRMADATABASE"))
            firma = value;
        else if (key == QLatin1StringView("USER"))
            user = value;
        else
            password = value;
        writeSettings(QStringLiteral("[SERVER]\nPORT=%1\nFIRMADATABASE=%2\n"
                                     "[DATABASE]\nSERVER=%3\nUSER=%4\nPASSWORD=%5\n")
                          .arg(closedPort())
                          .arg(firma, server, user, password)
                          .toUtf8());
    }

    static QString openError(TDM& dm)
    {
        try {
            dm.conn->Open();
        } catch (const DatabaseError& e) {
            return QString::fromUtf8(e.what());
        }
        ADD_FAILURE() << "the connection opened";
        return {};
    }

private:
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static void restore(const char* name, const QByteArray& saved)
    {
        if (saved.isNull())
            qunsetenv(name);
        else
            qputenv(name, saved);
    }

    QTemporaryDir m_dir;
    QByteArray m_savedLog;
    QByteArray m_savedOdbcIni;
};

// Without this, a silent stand-in would prove nothing: named as the driver, it is loaded,
// called, and handed the whole connection string.
using DatabaseInjectionProbe = InjectionTest;

TEST_F(DatabaseInjectionProbe, RecordsWhenItIsTheDriver)
{
    writeWith(Settings[2], QStringLiteral("kasiyer"));
    TDM dm;
    dm.adMSSQL->setOdbcDriver(ProbePath);
    openError(dm);
    const QString log = QString::fromStdString(probeLog());
    EXPECT_TRUE(log.startsWith(QLatin1StringView("loaded\n"))) << log.toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("connect DRIVER={%1};SERVER={127.0.0.1};").arg(ProbePath)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1StringView(";UID={kasiyer};"))) << log.toStdString();
}

QString withNul(const char* before, const char* after)
{
    return QString::fromUtf8(before) + QChar(u'\0') + QString::fromUtf8(after);
}

using RefusalCase = std::tuple<Setting, Payload>;

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << std::get<0>(c).name << " " << std::get<1>(c).name;
}

class DatabaseInjectionRefused : public InjectionTest,
                                 public ::testing::WithParamInterface<RefusalCase> { };

TEST_P(DatabaseInjectionRefused, NamedAndNothingLoaded)
{
    const auto& [setting, payload] = GetParam();
    const QString value = expand(payload.value);
    writeWith(setting, value);
    TDM dm;
    const QString error = openError(dm);

    EXPECT_TRUE(error.startsWith(QStringLiteral("The setting %1 holds ").arg(setting.name)))
        << error.toStdString();
    EXPECT_FALSE(error.contains(value.mid(1))) << error.toStdString();
    EXPECT_FALSE(error.contains(ProbePath)) << error.toStdString();
    EXPECT_EQ(probeLog(), "");
    EXPECT_FALSE(QFile::exists(savePath()));
    EXPECT_FALSE(dm.conn->Connected());
    // The refused value is not kept among the parameters either.
    EXPECT_TRUE(dm.conn->Params().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(DatabaseSettings, DatabaseInjectionRefused,
    ::testing::Combine(::testing::ValuesIn(Settings),
        ::testing::Values(
            // unixODBC ends a braced value at the first "}"; the last DRIVER wins.
            Payload { "Driver", "x}DRIVER=%1;" }, Payload { "DriverBraced", "x}driver={%1};" },
            // FreeTDS's own end of a braced value.
            Payload { "DriverAfterBraceSemicolon", "x};DRIVER=%1;" },
            // unixODBC reads "}}" as one "}", then ends the value at the next "}".
            Payload { "DriverAfterDoubledBrace", "x}};};DRIVER=%1;" },
            Payload { "FileDsn", "x}FILEDSN=%2/probe.dsn;" },
            Payload { "SaveFile", "x}SAVEFILE=%2/saved.dsn;" }, Payload { "Dsn", "x}DSN=probe;" },
            // unixODBC's 8-bit copy keeps the low byte of U+017D: "}".
            Payload { "LetterNarrowedToBrace", QString::fromUtf8("xŽDRIVER=%1;") },
            Payload { "SurrogatesNarrowedToBrace",
                QStringLiteral("x") + QChar(0xD87D) + QChar(0xDC7D)
                    + QStringLiteral("DRIVER=%1;") },
            // A NUL (or U+0100, narrowed to one) ends unixODBC's copy of the string there.
            Payload { "Nul", withNul("x", "DRIVER=%1;") },
            Payload { "LetterNarrowedToNul", QString::fromUtf8("xĀDRIVER=%1;") })),
    [](const auto& info) {
        std::string name
            = std::string(std::get<0>(info.param).key) + "_" + std::get<1>(info.param).name;
        return name;
    });

using HarmlessCase = std::tuple<Setting, Payload>;

class DatabaseInjectionHarmless : public InjectionTest,
                                  public ::testing::WithParamInterface<HarmlessCase> { };

// Read back as one value by the driver manager, so DRIVER stays FreeTDS: its own connection
// error comes back and the stand-in is never loaded.
TEST_P(DatabaseInjectionHarmless, OneValueAndFreeTdsLoaded)
{
    const auto& [setting, payload] = GetParam();
    writeWith(setting, expand(payload.value));
    TDM dm;
    const QString error = openError(dm);
    EXPECT_TRUE(error.contains(QLatin1StringView("[FreeTDS]"))) << error.toStdString();
    EXPECT_EQ(probeLog(), "");
}

INSTANTIATE_TEST_SUITE_P(DatabaseSettings, DatabaseInjectionHarmless,
    ::testing::Combine(::testing::ValuesIn(Settings),
        ::testing::Values(Payload { "OpeningBrace", "x{DRIVER=%1;" },
            Payload { "Semicolon", "x;DRIVER=%1;" }, Payload { "Bracket", "x]DRIVER=%1;" },
            // U+FF5D looks like "}" but narrows to "]".
            Payload { "FullwidthBrace", QString::fromUtf8("x｝DRIVER=%1;") },
            Payload { "TurkishLetters", QString::fromUtf8("İşğıÇÖÜDRIVER=%1;") })),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).key) + "_" + std::get<1>(info.param).name;
    });

} // namespace
