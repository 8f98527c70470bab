// Writing: in-place replacement, where new keys and sections go, refusals, write errors,
// atomic replacement and files of junk.
#include "settings/keys.h"
#include "settings/svTools.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes settings through TIniReaderWriter into temporary files and compares the complete bytes
// afterwards, so a change beyond the requested key fails too. Most tests run from tables: a struct
// describes one case, PrintTo names it in the test output, and the TEST_P body reads it with
// GetParam(). The tables cover where a value lands, what is refused, which paths cannot be
// written, and the owner and mode of the file. Refused and failed writes must also leave no
// temporary file behind. Single tests at the end feed in random bytes and a very long line.
struct WriteCase {
    const char* name;
    const char* before; // nullptr: no file
    const char* section;
    const char* key;
    const char* value;
    // The exact bytes expected, line breaks included.
    const char* after;
};

// GoogleTest finds this through the argument's type, so it has to stand in the same namespace as
// the struct. Without it a failing case is printed as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

using SettingsWriteString = SettingsFileTestP<WriteCase>;

TEST_P(SettingsWriteString, ChangesOnlyWhatItMust)
{
    const WriteCase& c = GetParam();
    // nullptr leaves the file absent, while "" creates one of zero length; both are cases of their
    // own.
    if (c.before)
        writeBytes(c.before);
    TIniReaderWriter rw(path());
    rw.WriteString(
        QString::fromUtf8(c.section), QString::fromUtf8(c.key), QString::fromUtf8(c.value));
    EXPECT_EQ(readBytes(), QByteArray(c.after));
    // The default "<def>" tells a missing key from an empty one: in the case empty_value the read
    // must give "" and not the default. Quotes come back as written, so a="b" is read whole.
    EXPECT_EQ(rw.ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), "<def>"),
        QString::fromUtf8(c.value).trimmed());
}

// A replaced line is rebuilt as key=value: "SERINO = FT0001" with its trailing spaces becomes
// "SERINO=FT0002", while the key keeps the case found in the file. Among duplicates the first
// section and the first key win, even if a later section of the same name already holds the key. A
// new key goes after the section's last key line, ahead of blank lines and comments that follow,
// or straight after the header if there is none. Added lines use the file's own line break, and a
// missing final break is supplied first.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsWriteString,
    ::testing::Values(WriteCase { "creates_file", nullptr, "HUGINFP300", "IPPORT", "4444",
                          "[HUGINFP300]\nIPPORT=4444\n" },
        WriteCase { "replaces_in_place_keeping_everything_else",
            "; Selvane settings\r\n"
            "\r\n"
            "[UNKNOWN]\r\n"
            "x = 1\r\n"
            "\r\n"
            "[HUGINFP300]\r\n"
            "; the printer\r\n"
            "SERINO = FT0001   \r\n"
            "IPADDRESS=10.0.0.9\r\n"
            "\r\n"
            "[SERVER]\r\n"
            "PORT=1433\r\n",
            "HUGINFP300", "SERINO", "FT0002",
            "; Selvane settings\r\n"
            "\r\n"
            "[UNKNOWN]\r\n"
            "x = 1\r\n"
            "\r\n"
            "[HUGINFP300]\r\n"
            "; the printer\r\n"
            "SERINO=FT0002\r\n"
            "IPADDRESS=10.0.0.9\r\n"
            "\r\n"
            "[SERVER]\r\n"
            "PORT=1433\r\n" },
        WriteCase { "keeps_hand_typed_key_case", "[huginfp300]\nipaddress=1.2.3.4\n", "HUGINFP300",
            "IPADDRESS", "5.6.7.8", "[huginfp300]\nipaddress=5.6.7.8\n" },
        WriteCase {
            "replaces_first_duplicate_only", "[S]\nK=1\nK=2\n", "S", "K", "9", "[S]\nK=9\nK=2\n" },
        WriteCase { "replaces_in_first_duplicate_section", "[S]\nA=1\n[T]\n[S]\nK=2\n", "S", "K",
            "9", "[S]\nA=1\nK=9\n[T]\n[S]\nK=2\n" },
        WriteCase { "new_key_after_last_key_line", "[S]\nA=1\nB=2\n\n; next\n[T]\nC=3\n", "S", "K",
            "v", "[S]\nA=1\nB=2\nK=v\n\n; next\n[T]\nC=3\n" },
        WriteCase {
            "new_key_in_empty_section", "[S]\n\n[T]\n", "S", "K", "v", "[S]\nK=v\n\n[T]\n" },
        WriteCase {
            "new_key_in_last_section_without_break", "[S]\nA=1", "S", "K", "v", "[S]\nA=1\nK=v\n" },
        WriteCase { "new_key_in_header_only_file", "[S]", "S", "K", "v", "[S]\nK=v\n" },
        WriteCase { "new_section_at_end", "[S]\r\nA=1\r\n\r\n", "T", "K", "v",
            "[S]\r\nA=1\r\n\r\n[T]\r\nK=v\r\n" },
        WriteCase {
            "new_section_after_missing_break", "[S]\nA=1", "T", "K", "v", "[S]\nA=1\n[T]\nK=v\n" },
        WriteCase { "key_before_sections_is_not_the_sections", "K=0\n[T]\n", "S", "K", "v",
            "K=0\n[T]\n[S]\nK=v\n" },
        WriteCase {
            "commented_key_is_not_replaced", "[S]\n;K=old\n", "S", "K", "v", "[S]\nK=v\n;K=old\n" },
        WriteCase { "empty_file", "", "S", "K", "v", "[S]\nK=v\n" },
        WriteCase { "empty_value", "[S]\nK=x\n", "S", "K", "", "[S]\nK=\n" },
        WriteCase {
            "value_with_equals_and_quotes", "[S]\nK=x\n", "S", "K", "a=\"b\"", "[S]\nK=a=\"b\"\n" },
        WriteCase { "turkish_value_makes_utf8", "[S]\nK=x\n", "S", "K", "Çağrı", "[S]\nK=Çağrı\n" },
        WriteCase { "turkish_into_new_file_is_utf8_without_mark", nullptr, "ŞUBE", "ADI", "Gölcük",
            "[ŞUBE]\nADI=Gölcük\n" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, SettingsFreshStartSaveGivesExactSection)
{
    // The operator window's "Kaydet" on a machine without a settings file.
    TIniReaderWriter rw(path());
    using namespace settings;
    // An empty value is still written, as "SERINO=", so the key is present in the file. This first
    // write also creates the file and the section header.
    rw.WriteString(SectionHuginFP300, KeySerino, "");
    rw.WriteInteger(SectionHuginFP300, KeyConnectionType, 0);
    rw.WriteString(SectionHuginFP300, KeyIpAddress, "");
    rw.WriteString(SectionHuginFP300, KeyIpPort, "4444");
    rw.WriteString(SectionHuginFP300, KeySerialPort, "COM4");
    rw.WriteString(SectionHuginFP300, KeyBaudRate, "9600");
    // The keys stand in the order of the calls, since each new one goes after the last. A new file
    // gets plain \n breaks.
    EXPECT_EQ(readBytes(),
        QByteArray("[HUGINFP300]\n"
                   "SERINO=\n"
                   "CONNECTIONTYPE=0\n"
                   "IPADDRESS=\n"
                   "IPPORT=4444\n"
                   "SERIALPORT=COM4\n"
                   "BAUDRATE=9600\n"));
}

TEST_F(SettingsFileTest, SettingsWriteIntegerAndBoolText)
{
    TIniReaderWriter rw(path());
    rw.WriteInteger("S", "A", -1);
    // The lowest int, written as a subtraction because 2147483648 does not fit in an int and its
    // negation would have a wider type.
    rw.WriteInteger("S", "B", -2147483647 - 1);
    rw.WriteBool("S", "T", true);
    rw.WriteBool("S", "F", false);
    EXPECT_EQ(readBytes(), QByteArray("[S]\nA=-1\nB=-2147483648\nT=1\nF=0\n"));
    // The defaults in these reads differ from the stored values, so a read that fell back to its
    // default would fail.
    EXPECT_EQ(rw.ReadInteger("S", "B", 0), -2147483647 - 1);
    EXPECT_TRUE(rw.ReadBool("S", "T", false));
    EXPECT_FALSE(rw.ReadBool("S", "F", true));
}

// The texts are QString because one value contains a NUL character, which would end a plain C
// string early.
struct RefusalCase {
    const char* name;
    QString section;
    QString key;
    QString value;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

using SettingsWriteRefusal = SettingsFileTestP<RefusalCase>;

// Checks three things for each refusal: the exception and its exact text, unchanged bytes, and no
// extra file in the directory.
TEST_P(SettingsWriteRefusal, LeavesFileUntouched)
{
    const RefusalCase& c = GetParam();
    const QByteArray before("; keep\r\n[HUGINFP300]\r\nSERINO=FT1\r\n");
    writeBytes(before);
    TIniReaderWriter rw(path());
    try {
        rw.WriteString(c.section, c.key, c.value);
        // Reached only if the write went through. FAIL returns from the test and throws nothing,
        // so the handler below does not see it.
        FAIL() << "no error raised";
    } catch (const ESettingsValueError& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(readBytes(), before);
    // Hidden files are listed as well, so a temporary file with a leading dot would show up.
    EXPECT_EQ(
        QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "Selvane.Dat" });
}

// There are two kinds of refusal. Line breaks and NUL are refused in value, key and section, since
// "x\n[DATABASE]\nPASSWORD=1" would add a section of its own; the message shows breaks as \n and
// \r to stay on one line. Names are refused if they would read back as something else: A=B would
// split at the wrong sign, ";K" would become a comment, and key "[T" with value "]" would give the
// line "[T=]", which looks like a header. A key of blanks counts as empty.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsWriteRefusal,
    ::testing::Values(
        RefusalCase { "lf_in_value", "HUGINFP300", "SERINO", "x\n[DATABASE]\nPASSWORD=1",
            "Ayar satır sonu veya NUL karakteri içeremez: [HUGINFP300] SERINO" },
        RefusalCase { "cr_in_value", "HUGINFP300", "SERINO", "x\rEXTRA=1",
            "Ayar satır sonu veya NUL karakteri içeremez: [HUGINFP300] SERINO" },
        RefusalCase { "nul_in_value", "HUGINFP300", "SERINO", QString::fromUtf8("x\0y", 3),
            "Ayar satır sonu veya NUL karakteri içeremez: [HUGINFP300] SERINO" },
        RefusalCase { "lf_in_key", "HUGINFP300", "A\nB", "1",
            "Ayar satır sonu veya NUL karakteri içeremez: [HUGINFP300] A\\nB" },
        RefusalCase { "crlf_in_section", "S]\r\n[T", "K", "1",
            "Ayar satır sonu veya NUL karakteri içeremez: [S]\\r\\n[T] K" },
        RefusalCase { "equals_in_key", "S", "A=B", "1", "Geçersiz ayar adı: [S] A=B" },
        RefusalCase { "empty_key", "S", " ", "1", "Geçersiz ayar adı: [S]  " },
        RefusalCase { "empty_section", "", "K", "1", "Geçersiz ayar adı: [] K" },
        RefusalCase { "bracket_in_section", "A]B", "K", "1", "Geçersiz ayar adı: [A]B] K" },
        RefusalCase { "key_like_section", "S", "[T", "]", "Geçersiz ayar adı: [S] [T" },
        RefusalCase { "key_like_comment", "S", ";K", "1", "Geçersiz ayar adı: [S] ;K" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, SettingsRefusedWriteCreatesNoFile)
{
    TIniReaderWriter rw(path());
    // The check comes before any file is created, so a refused first write leaves the directory as
    // it was.
    EXPECT_THROW(rw.WriteString("S", "K", "a\nb"), ESettingsValueError);
    EXPECT_FALSE(fileExists());
}

// Paths nobody can write, root included (root ignores file modes, so chmod proves nothing).
struct UnwritableCase {
    const char* name;
    // Builds the obstacle inside the test's directory and returns the path to write to. It is a
    // plain function pointer, so the lambdas in the table must not capture anything.
    QString (*make)(const QTemporaryDir&);
};

void PrintTo(const UnwritableCase& c, std::ostream* os)
{
    *os << c.name;
}

using SettingsWriteError = ::testing::TestWithParam<UnwritableCase>;

// Each path must raise the write error with the complete path in its text, and the directory must
// list the same files afterwards.
TEST_P(SettingsWriteError, RaisesUnableToWriteWithFullPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = GetParam().make(dir);
    const auto files = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); };
    // Taken after make() has run, so files that belong to the case, such as the plain file bin,
    // are not mistaken for leftovers.
    const QStringList before = files();
    TIniReaderWriter rw(target);
    try {
        rw.WriteString("HUGINFP300", "SERINO", "FT1");
        FAIL() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + target.toStdString());
        // Caught as std::runtime_error and then checked for the exact type, which shows that
        // callers can handle it under either one.
        EXPECT_NE(dynamic_cast<const ESettingsWriteError*>(&e), nullptr);
    }
    EXPECT_EQ(files(), before) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsWriteError,
    ::testing::Values(UnwritableCase { "target_is_a_directory",
                          [](const QTemporaryDir& d) {
                              // A directory takes the place of the settings file.
                              const QString p = d.filePath("Selvane.Dat");
                              QDir().mkpath(p);
                              return p;
                          } },
        UnwritableCase { "parent_is_a_file",
            [](const QTemporaryDir& d) {
                // The parent of the path is a regular file, so nothing can be created below it.
                QFile f(d.filePath("bin"));
                (void)f.open(QIODevice::WriteOnly);
                return d.filePath("bin/Selvane.Dat");
            } },
        UnwritableCase { "target_is_a_pipe",
            [](const QTemporaryDir& d) {
                // Opening a pipe for writing blocks until a reader appears, and a rename over it
                // would succeed and destroy it. The case therefore needs the target's type to be
                // noticed beforehand.
                const QString p = d.filePath("Selvane.Dat");
                ::mkfifo(QFile::encodeName(p).constData(), 0600);
                return p;
            } },
        UnwritableCase { "dangling_link",
            [](const QTemporaryDir& d) {
                const QString p = d.filePath("Selvane.Dat");
                // The link's target lies in a folder that does not exist, so the file cannot be
                // created through the link. Replacing the link itself would succeed, and that is
                // not accepted either.
                QFile::link(d.filePath("gone/target"), p);
                return p;
            } },
        UnwritableCase { "parent_missing",
            [](const QTemporaryDir& d) { return d.filePath("gone/Selvane.Dat"); } },
        UnwritableCase { "under_proc",
            [](const QTemporaryDir&) { return QStringLiteral("/proc/self/Selvane.Dat"); } }),
    [](const auto& info) { return std::string(info.param.name); });

// Complements the table above with a case that depends on file modes, and so is skipped for root.
TEST_F(SettingsFileTest, SettingsReadOnlyDirectoryForNonRoot)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only directories";
    writeBytes("[S]\nK=1\n");
    // Only the directory loses its write permission; the file itself stays writable. The write
    // must fail all the same, because a replacement file cannot be created beside it.
    ASSERT_TRUE(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    TIniReaderWriter rw(path());
    try {
        rw.WriteString("S", "K", "2");
        // Not FAIL, which would return at once and skip restoring the permissions below; the
        // temporary directory could then not be removed.
        ADD_FAILURE() << "no error raised";
    } catch (const ESettingsWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path().toStdString());
    }
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(readBytes(), QByteArray("[S]\nK=1\n"));
}

TEST_F(SettingsFileTest, SettingsWriteLeavesNoTemporaryFiles)
{
    TIniReaderWriter rw(path());
    // The first pass creates the file and the next two replace it, so both ways of writing are
    // covered.
    for (int i = 0; i < 3; ++i)
        rw.WriteInteger("S", "K", i);
    EXPECT_EQ(
        QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "Selvane.Dat" });
}

TEST_F(SettingsFileTest, SettingsWriteKeepsFileMode)
{
    writeBytes("[S]\nK=1\n");
    // Group read is included on purpose: it differs from the owner-only mode a newly created file
    // gets, so a replacement that kept the new file's mode would be noticed.
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(path(), mode));
    // Read back rather than compared with mode, because QFile::permissions also reports the flags
    // of the current user.
    const auto before = QFile::permissions(path());
    TIniReaderWriter(path()).WriteString("S", "K", "2");
    EXPECT_EQ(QFile::permissions(path()), before);
}

// The rewritten file is still the operator's file: same owner, group and exact mode, whoever
// writes it. Giving another owner or a read-only mode needs root; those cases skip otherwise.
struct OwnershipCase {
    const char* name;
    bool otherOwner; // owned by nobody:nogroup instead of the writer
    mode_t mode;
    bool viaLink; // the settings path is a symbolic link to the real file
};

void PrintTo(const OwnershipCase& c, std::ostream* os)
{
    *os << c.name;
}

using SettingsWriteKeepsOwnership = SettingsFileTestP<OwnershipCase>;

// Prepares a file with a given owner and mode, writes one key through the settings path and then
// examines the real file.
TEST_P(SettingsWriteKeepsOwnership, OwnerGroupAndModeSurvive)
{
    const OwnershipCase& c = GetParam();
    const bool root = geteuid() == 0;
    // Without root only the first two rows of the table run: they keep the current owner and have
    // the owner's write bit.
    if ((c.otherOwner || !(c.mode & S_IWUSR)) && !root)
        GTEST_SKIP() << "needs root";
    const uid_t uid = c.otherOwner ? 65534 : geteuid();
    const gid_t gid = c.otherOwner ? 65534 : getegid();

    // The real file of a linked case lies in a folder of its own, so a replacement made beside the
    // link instead of beside the file would be noticed.
    const QString real = m_dir.filePath(c.viaLink ? "real/Selvane.Dat" : "Selvane.Dat");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(real).absolutePath()));
    {
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("; operator's file\n[S]\nK=1\n");
    }
    if (c.viaLink) {
        ASSERT_TRUE(QFile::link(real, path()));
    }
    const QByteArray native = QFile::encodeName(real);
    ASSERT_EQ(::chown(native.constData(), uid, gid), 0);
    // Set explicitly, since the umask reduces the mode of a created file: under 022 the case 0664
    // would start out as 0644.
    ASSERT_EQ(::chmod(native.constData(), c.mode), 0);

    TIniReaderWriter rw(path());
    rw.WriteString("S", "K", "2");

    struct stat st { };
    // Looks at the real file by its own path, so a link replaced by a regular file cannot pass for
    // it.
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    // st_mode also holds the file type; the mask keeps the permission bits together with the
    // set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    // In the linked case the settings path must still be a link after the write.
    EXPECT_EQ(QFileInfo(path()).isSymLink(), c.viaLink);
    EXPECT_EQ(rw.ReadString("S", "K", "d"), "2");
    QFile f(real);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Read from the real file, so the new value must have arrived there and not in a copy at the
    // link's place.
    EXPECT_EQ(f.readAll(), QByteArray("; operator's file\n[S]\nK=2\n"));
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsWriteKeepsOwnership,
    ::testing::Values(OwnershipCase { "own_private_file", false, 0600, false },
        OwnershipCase { "own_group_writable_file", false, 0664, false },
        OwnershipCase { "operators_file_written_by_root", true, 0660, false },
        OwnershipCase { "operators_file_behind_a_link", true, 0640, true },
        OwnershipCase { "read_only_file_written_by_root", false, 0444, false },
        OwnershipCase { "no_owner_bits_written_by_root", false, 0044, false }),
    [](const auto& info) { return std::string(info.param.name); });

// A file the programs create may come to hold the database password: only its owner may read
// it, whatever the umask lets through.
struct NewFileCase {
    const char* name;
    mode_t umask;
};

void PrintTo(const NewFileCase& c, std::ostream* os)
{
    *os << c.name;
}

// The umask belongs to the whole process, so the previous one is put back in TearDown, which also
// runs after a failed assertion. Otherwise later tests would create files under this one's mask.
class SettingsNewFileMode : public SettingsFileTestP<NewFileCase> {
protected:
    void TearDown() override { ::umask(m_oldUmask); }
    // umask() returns the previous mask while setting the new one, so this initializer both saves
    // the old value and sets a known one before the test body starts.
    const mode_t m_oldUmask = ::umask(022);
};

TEST_P(SettingsNewFileMode, IsOwnerOnly)
{
    ::umask(GetParam().umask);
    TIniReaderWriter rw(path());
    rw.WriteString("HUGINFP300", "SERINO", "FP300TEST01");
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    // A mask can only take bits away: under umask 000 a file created with 0666 would stay readable
    // and writable for all, so 0600 has to be asked for when the file is created or set
    // afterwards.
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600)) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(rw.ReadString("HUGINFP300", "SERINO", "d"), "FP300TEST01");
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsNewFileMode,
    ::testing::Values(NewFileCase { "umask_022", 022 }, NewFileCase { "umask_002", 002 },
        NewFileCase { "umask_000", 0 }, NewFileCase { "umask_077", 077 }),
    [](const auto& info) { return std::string(info.param.name); });

// Junk must neither crash nor hang, and stays in the file byte for byte.
TEST_F(SettingsFileTest, SettingsRandomBytesAreKeptAndIgnored)
{
    for (quint32 seed : { 1u, 2u, 3u, 4u, 5u }) {
        // A fixed seed gives the same bytes on each run, so a failure can be repeated from the
        // seed printed with it.
        QRandomGenerator gen(seed);
        QByteArray junk(64 * 1024 + seed, Qt::Uninitialized);
        for (char& c : junk)
            c = static_cast<char>(gen.bounded(256));
        // No byte-order mark, and a first line break that fixes the break of added lines.
        junk[0] = 'x';
        junk[1] = '\r';
        junk[2] = '\n';
        // Ends the junk with a line break, so the new section can start without an extra one and
        // the bytes after the junk are known exactly.
        junk.append('\n');
        writeBytes(junk);
        TIniReaderWriter rw(path());
        EXPECT_EQ(rw.ReadString("NIVRA-TEST", "K", "d"), "d") << seed;
        rw.WriteString("NIVRA-TEST", "K", "v");
        const QByteArray after = readBytes();
        EXPECT_TRUE(after.startsWith(junk)) << seed;
        // The added lines end in \r\n, following the break planted at the start and not the \n at
        // the end.
        EXPECT_EQ(after.mid(junk.size()), QByteArray("[NIVRA-TEST]\r\nK=v\r\n")) << seed;
        EXPECT_EQ(rw.ReadString("NIVRA-TEST", "K", "d"), "v") << seed;
    }
}

// One value of 16 MiB shows that a line longer than the read limit neither hides the keys after it
// nor is cut when the file is rewritten.
TEST_F(SettingsFileTest, SettingsHugeFileWithOneLongLine)
{
    QByteArray huge("[S]\nK=");
    huge.append(QByteArray(16 * 1024 * 1024, 'a'));
    huge.append("\nL=end\n");
    writeBytes(huge);
    TIniReaderWriter rw(path());
    // Reading shortens the value to 2047 characters; the file keeps all of it.
    EXPECT_EQ(rw.ReadString("S", "K", "").size(), 2047);
    EXPECT_EQ(rw.ReadString("S", "L", ""), "end");
    rw.WriteString("S", "L", "new");
    const QByteArray after = readBytes();
    // "end" and "new" are equally long, so an unchanged size shows that the long line was written
    // back in full.
    EXPECT_EQ(after.size(), huge.size());
    EXPECT_TRUE(after.endsWith("\nL=new\n"));
}

} // namespace
