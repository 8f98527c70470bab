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

} // namespace
