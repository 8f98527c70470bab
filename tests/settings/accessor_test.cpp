// The shared accessor and the executable's directory.
#include "settings/keys.h"
#include "settings/svTools.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <unistd.h>

namespace {

QString canonical(const QString& p)
{
    return QFileInfo(p).canonicalFilePath();
}

// Runs the body with another working directory and restores it.
template <typename F> void inOtherWorkingDir(F f)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    f();
    ASSERT_TRUE(QDir::setCurrent(old));
}

TEST(SettingsAccessor, BaseDirIsExecutableDirWhateverTheWorkingDir)
{
    inOtherWorkingDir([] {
        const QString dir = BaseDir();
        EXPECT_TRUE(dir.endsWith(u'/')) << dir.toStdString();
        EXPECT_EQ(canonical(dir), canonical(SETTINGS_TEST_BIN_DIR));
    });
}

TEST(SettingsAccessor, BaseDirWithApplicationObject)
{
    int argc = 1;
    char name[] = "settings_tests";
    char* argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);
    inOtherWorkingDir([] {
        const QString dir = BaseDir();
        EXPECT_TRUE(dir.endsWith(u'/')) << dir.toStdString();
        EXPECT_EQ(canonical(dir), canonical(SETTINGS_TEST_BIN_DIR));
    });
}

TEST(SettingsAccessor, ReaderWriterIsOneObjectOnSelvaneDatBesideExecutable)
{
    inOtherWorkingDir([] {
        TBaseReaderWriter* first = ReaderWriter();
        TBaseReaderWriter* second = ReaderWriter();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, second);
        const auto* ini = dynamic_cast<const TIniReaderWriter*>(first);
        ASSERT_NE(ini, nullptr);
        EXPECT_EQ(ini->FileName(), BaseDir() + "Selvane.Dat");
        EXPECT_EQ(
            canonical(QFileInfo(ini->FileName()).absolutePath()), canonical(SETTINGS_TEST_BIN_DIR));
        EXPECT_TRUE(QFileInfo(ini->FileName()).isAbsolute());
    });
}

// Where an installed program keeps its settings, and that a portable build keeps them beside
// itself as always.
TEST(SettingsAccessor, SettingsDirIsBesideTheExecutableUnlessInstalled)
{
    QTemporaryDir portable;
    ASSERT_TRUE(portable.isValid());
    const QString here = portable.path() + u'/';
    EXPECT_EQ(SettingsDirFor(portable.path()), here);

    QTemporaryDir withFile;
    ASSERT_TRUE(withFile.isValid());
    QFile f(withFile.path() + "/Selvane.Dat");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(SettingsDirFor(withFile.path() + u'/'), withFile.path() + u'/');

    // Installed under /usr/: the system folder, even for root, who could write to /usr/bin.
    const struct {
        const char* exeDir;
    } installed[] = { { "/usr/bin" }, { "/usr/bin/" }, { "/usr/local/bin" } };
    for (const auto& c : installed)
        EXPECT_EQ(SettingsDirFor(QString::fromLatin1(c.exeDir)), "/etc/nivra/") << c.exeDir;

    if (geteuid() != 0) {
        QTemporaryDir locked;
        ASSERT_TRUE(locked.isValid());
        ASSERT_TRUE(QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::ExeOwner));
        EXPECT_EQ(SettingsDirFor(locked.path()), "/etc/nivra/");
        QFile::setPermissions(
            locked.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The build's own folder is a portable one: the accessor's file stays beside the executable.
    EXPECT_EQ(canonical(SettingsDir()), canonical(SETTINGS_TEST_BIN_DIR));
}

} // namespace
