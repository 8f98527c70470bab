// nivra-fp300-cli with --sdk-dir: the same subcommands through the bridge, hosting our C# stand-in
// SDK on Mono, against the virtual printer over TCP and its pseudo-terminal; what the bridge
// cannot do (status) said in Turkish, and an SDK folder that cannot be loaded named.
#include "emulator/virtualprinter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// What one run of the program left behind. The code stays -1 when the process did not start, ran
// out of time or crashed, so a test that expects a real exit code fails in those cases too.
struct Result {
    int code = -1;
    QString out;
    QString err;
};

// Lets a failed expectation end in "<< r" and show the exit code with both streams. It sits in the
// same namespace as Result so that gtest's message stream finds it by argument lookup.
std::ostream& operator<<(std::ostream& os, const Result& r)
{
    return os << "exit " << r.code << "\n--- stdout\n"
              << r.out.toStdString() << "--- stderr\n"
              << r.err.toStdString();
}

// Fixed at build time; SetUp skips the fixture's tests when it is empty.
const QString kStandin = QStringLiteral(NIVRA_STANDIN_DIR);

// True when `text` holds the wanted lines in this order; runs of blanks count as one.
bool linesInOrder(const QString& text, const QStringList& wanted)
{
    // One pass that never goes back: other lines may stand between the wanted ones, but "A", "B",
    // "C" holds { "A", "C" } and not { "C", "A" }. A final newline yields an empty last piece,
    // which is what a closing "" in a wanted list matches.
    const QStringList lines = text.split(QChar('\n'));
    qsizetype at = 0;
    for (const QString& w : wanted) {
        while (at < lines.size() && lines[at].simplified() != w.simplified())
            ++at;
        if (at == lines.size())
            return false;
        // Steps past the matched line, so a line wanted twice must also be there twice.
        ++at;
    }
    return true;
}

class CliBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body, so no printer is
        // started.
        if (kStandin.isEmpty())
            GTEST_SKIP() << "mcs was not found at build time: no stand-in SDK (apt-get install "
                            "mono-mcs)";
        ASSERT_TRUE(m_dir.isValid());
        start(false);
    }

    void start(bool pty)
    {
        // Assigning the new printer over the old one would keep both alive for a moment. They may
        // share their files: SetUp starts a TCP printer, and the first pass of the command test
        // starts another on the same two paths.
        m_printer.reset();
        emulator::ServerOptions o;
        o.pty = pty;
        // A fresh printer for each link: its own state and journal.
        const QString link = pty ? QStringLiteral("pty") : QStringLiteral("tcp");
        o.statePath = m_dir.filePath(link + QStringLiteral("-state.json"));
        o.journalPath = m_dir.filePath(link + QStringLiteral("-journal.txt"));
        m_printer = std::make_unique<emulator::VirtualPrinterThread>(o);
        m_settings = m_dir.filePath(QStringLiteral("Selvane.Dat"));
        // Written after the printer is up, because its serial number, port and pseudo-terminal
        // path come from the running object. Leaving the function closes the file, so the text is
        // on disk before cli() starts a process that reads it.
        QFile f(m_settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("[HUGINFP300]\nSERINO=%1\nCONNECTIONTYPE=%2\nIPADDRESS=127.0.0.1\n"
                               "IPPORT=%3\nSERIALPORT=%4\nBAUDRATE=115200\n")
                    .arg(m_printer->serialNumber())
                    .arg(pty ? 1 : 0)
                    .arg(m_printer->port())
                    .arg(m_printer->ptyPath())
                    .toUtf8());
    }

    // The program with the fixture's settings and `sdkDir` (the stand-in unless given), run in
    // the test's own folder so that nothing Mono might write lands elsewhere.
    Result cli(const QStringList& args, const QString& sdkDir = kStandin)
    {
        QProcess p;
        p.setProgram(QStringLiteral(NIVRA_CLI_PATH));
        p.setArguments(QStringList { QStringLiteral("--settings"), m_settings,
                           QStringLiteral("--sdk-dir"), sdkDir }
            + args);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MONO_CRASH_NOFILE"), QStringLiteral("1"));
        // Touched only when the variable is already set; otherwise the child gets no LSAN_OPTIONS
        // from here.
        if (env.contains(QStringLiteral("LSAN_OPTIONS")))
            env.insert(QStringLiteral("LSAN_OPTIONS"), withMonoSuppressed(env));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir.path());
        p.start();
        Result r;
        // The limit is two minutes. After kill() the second wait lets the process end before the
        // QProcess object is destroyed.
        if (!p.waitForStarted() || !p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            r.err = QStringLiteral("did not finish");
            return r;
        }
        // After a crash exitCode() has no meaning, so it is replaced by -1.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Under AddressSanitizer: the runtime's own state, kept until the process ends (a Mono
    // runtime is never shut down), is no leak of the program's; the bridge's tests suppress it
    // the same way. The suppressions already named stay in force.
    QString withMonoSuppressed(const QProcessEnvironment& env) const
    {
        // Folds the suppression files into one, since the option names a single file. With
        // "detect_leaks=1:suppressions=/a.supp" the result is "detect_leaks=1:suppressions=" plus
        // the path of lsan.supp, which holds the Mono rule followed by the text of /a.supp.
        QStringList options = env.value(QStringLiteral("LSAN_OPTIONS")).split(QChar(':'));
        QByteArray rules = "leak:libmonosgen-2.0.so\n";
        // Runs from the end because removeAt shifts the later entries down; going forward would
        // step over the entry after a removed one.
        for (qsizetype i = options.size() - 1; i >= 0; --i) {
            if (!options[i].startsWith(QLatin1String("suppressions=")))
                continue;
            // 13 is the length of "suppressions=". The file is opened here, in the test's own
            // process, so a relative name is resolved before the child gets a different working
            // directory. A file that cannot be opened adds no rules.
            QFile named(options[i].mid(13));
            // The added newline keeps the last rule of one file from running into the first of the
            // next.
            if (named.open(QIODevice::ReadOnly))
                rules += named.readAll() + '\n';
            options.removeAt(i);
        }
        const QString path = m_dir.filePath(QStringLiteral("lsan.supp"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(rules);
        options.append(QStringLiteral("suppressions=") + path);
        return options.join(QChar(':'));
    }

    // Skips the test when the machine has no Mono runtime (the program says so).
    bool noMono(const Result& r) const
    {
        // Only recognises the message; SKIP_WITHOUT_MONO does the skipping. If the program's
        // wording changes, machines without Mono get failures instead of skips.
        return r.err.contains(QStringLiteral("The Mono runtime is not installed"));
    }

    // Declared before the printer so that it is destroyed after it: the folder holds the printer's
    // state and journal files.
    QTemporaryDir m_dir;
    std::unique_ptr<emulator::VirtualPrinterThread> m_printer;
    QString m_settings;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the test body running. It calls the fixture's noMono, so it works only in tests built on
// CliBridge.
#define SKIP_WITHOUT_MONO(r)                                                                       \
    do {                                                                                           \
        if (noMono(r))                                                                             \
            GTEST_SKIP() << (r).err.toStdString();                                                 \
    } while (false)

struct CommandCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    QStringList args;
    QStringList out; // stdout holds these lines, in this order
    // Each text is looked for on its own, so their order is not checked, unlike that of the stdout
    // lines.
    QStringList journal; // the journal holds these texts
};

// CliBridge already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CliBridgeCommand : public CliBridge, public ::testing::WithParamInterface<CommandCase> { };

} // namespace

TEST_P(CliBridgeCommand, PrintsWhatOurBackendPrints)
{
    const CommandCase& c = GetParam();
    for (const bool pty : { false, true }) {
        SCOPED_TRACE(pty ? "pty" : "tcp");
        // Replaces the printer of SetUp or of the pass before. Both passes expect document number
        // 1, which holds only if the second link does not continue the first one's state.
        start(pty);
        const Result r = cli(c.args);
        SKIP_WITHOUT_MONO(r);
        // documentTest expects 0 as well, although its CloseDocument step is reported as failed:
        // that line is part of its normal output.
        EXPECT_EQ(r.code, 0) << r;
        EXPECT_TRUE(r.err.isEmpty()) << r;
        EXPECT_TRUE(linesInOrder(r.out, c.out)) << r;
        const QString journal = m_printer->journalText();
        for (const QString& j : c.journal)
            EXPECT_TRUE(journal.contains(j)) << j.toStdString() << "\n" << journal.toStdString();
    }
}

// The main table of process_test.cpp; only the receipt's line differs: no Z number, which only
// the status query tells.
INSTANTIATE_TEST_SUITE_P(Cli, CliBridgeCommand,
    ::testing::Values(CommandCase { "test", { "test" }, { "Bağlantı Başarılı", "" }, {} },
        CommandCase { "departments", { "departments" },
            { "No   Ad                    KDV No  KDV %       Fiyat",
                "1    DEPT 0                     1      0        0.00",
                "4    DEPT 18                    4     18        0.00",
                "8    DEPT 12                    8     12        0.00", "" },
            {} },
        CommandCase { "departmentsRaw", { "departments", "--raw" },
            { "0|1|DEPT 0|1|0.00|0", "0|1|DEPT 1|2|0.00|0", "0|1|DEPT 8|3|0.00|0",
                "0|1|DEPT 18|4|0.00|0", "0|1|DEPT 10|5|0.00|0", "0|1|DEPT 20|6|0.00|0",
                "0|1|DEPT 5|7|0.00|0", "0|1|DEPT 12|8|0.00|0", "" },
            {} },
        CommandCase { "sendData", { "send-data" },
            { "KDV No  KDV %  Departman  Ürün", "     1      0          1  1 URUN 0",
                "     4     18          4  4 URUN 18", "     9     25          9  9 URUN 25" },
            {} },
        CommandCase { "sampleReceipt", { "sample-receipt" },
            { "Fiş yazdırıldı: belge 1, 6 satır, toplam 29.00, nakit 20.00, kart 9.00" },
            { "PARLIAMENT", "MARLBORO SİGARA", "DENEME18",
                "TOPLAM                            *29.00",
                "NAKİT                             *20.00",
                "KREDİ KARTI                        *9.00", ">>> BELGE TAMAMLANDI NO:1" } },
        CommandCase {
            "xReport", { "x-report" }, { "X raporu yazdırıldı (yanıt: 0|0|1)" }, { "X RAPORU" } },
        CommandCase {
            "zReport", { "z-report" }, { "Z raporu yazdırıldı (yanıt: 0|0|1)" }, { "Z RAPORU" } },
        CommandCase { "logoRead", { "logo-read" },
            { "NİVRA SANAL YAZARKASA", "DENEME MAĞAZASI", "ATATÜRK CAD. NO:1", "İSTANBUL",
                "VD: DENEME VD", "VKN: 1234567890" },
            {} },
        CommandCase { "logoWrite", { "logo-write", "--", "-- HOŞ GELDİNİZ --", "" },
            { "2 logo satırı yazıldı" }, {} },
        CommandCase { "documentTest", { "document-test" },
            { "StartDocument: tamam (0|0|1)", "CancelDocument: tamam (0|0|1)",
                "CloseDocument: başarısız (Açık belge yok Code = -11)" },
            { ">>> BELGE İPTAL NO:1" } },
        CommandCase { "drawer", { "drawer" }, { "Çekmece açıldı" }, {} }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliBridge, ACsvReceiptPrintsOnceWithItsLines)
{
    const QString csv = m_dir.filePath(QStringLiteral("satis.csv"));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nEKMEK,2,7.50,8\nSU,1,5.00,0\n");
    // Closed by hand because f is still in scope when the program reads the file.
    f.close();
    const Result r = cli({ "receipt", csv, "--cash", "20" });
    SKIP_WITHOUT_MONO(r);
    EXPECT_EQ(r.code, 0) << r;
    // 2 x 7.50 + 1 x 5.00 = 20.00, which the cash covers exactly, leaving 0.00 for the card. The
    // whole output is compared, so an extra line fails the test too.
    EXPECT_EQ(r.out,
        QStringLiteral("Fiş yazdırıldı: belge 1, 2 satır, toplam 20.00, nakit 20.00, kart 0.00\n"))
        << r;
    const QString journal = m_printer->journalText();
    // The count must be exactly one: a receipt sent twice would still contain the right lines.
    EXPECT_EQ(journal.count(QStringLiteral(">>> BELGE TAMAMLANDI NO:")), 1)
        << journal.toStdString();
    EXPECT_TRUE(journal.contains(QStringLiteral("EKMEK"))) << journal.toStdString();
}

// A rate the printer lacks is refused before the header, as on our backend: no document.
TEST_F(CliBridge, ARateThePrinterLacksIsBadInputAndCostsNoDocument)
{
    const QString csv = m_dir.filePath(QStringLiteral("satis.csv"));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The row has the same form as in the test above; the rate of 7 is what the printer's table
    // lacks.
    f.write("CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nEKMEK,1,7.50,7\n");
    f.close();
    const Result r = cli({ "receipt", csv });
    SKIP_WITHOUT_MONO(r);
    EXPECT_EQ(r.code, 5) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("KDV tablosunda yok"))) << r;
    // The printer is new in SetUp, so a number other than 0 would mean that this run had opened a
    // document.
    EXPECT_EQ(m_printer->state().lastDocument, 0);
}

TEST_F(CliBridge, StatusSaysTheSdkHasNoStatusQuery)
{
    const Result r = cli({ "status" });
    SKIP_WITHOUT_MONO(r);
    EXPECT_EQ(r.code, 4) << r;
    EXPECT_TRUE(r.out.isEmpty()) << r;
    EXPECT_EQ(r.err,
        QStringLiteral("nivra-fp300-cli: status kullanılamıyor: üreticinin SDK'sında (--sdk-dir) "
                       "durum sorgusu yok\n"))
        << r;
    EXPECT_TRUE(m_printer->journalText().isEmpty());
}

TEST_F(CliBridge, AFolderWithoutTheSdkIsNamedAndNothingIsSent)
{
    const QString empty = m_dir.filePath(QStringLiteral("bos"));
    // The folder exists but is empty, so the error is about the missing assembly and not about a
    // missing folder.
    ASSERT_TRUE(QDir().mkpath(empty));
    const Result r = cli({ "x-report" }, empty);
    SKIP_WITHOUT_MONO(r);
    EXPECT_EQ(r.code, 3) << r;
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("nivra-fp300-cli: üreticinin SDK'sı yüklenemedi (")
        + empty + QStringLiteral("): The SDK assembly Hugin.Common is missing")))
        << r;
    EXPECT_TRUE(m_printer->journalText().isEmpty());
    // Stricter than the empty journal, which would not show a request that writes no text there.
    EXPECT_EQ(m_printer->executedRequests(), 0);
}

TEST_F(CliBridge, AnEmptyFolderNameIsAUsageError)
{
    // The arguments are passed as a list without a shell, so the empty name reaches the program as
    // an argument of its own. There is no Mono skip here: the usage error is expected whether or
    // not the runtime is installed.
    const Result r = cli({ "test" }, QString());
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("--sdk-dir: klasör adı boş"))) << r;
}

TEST(CliBridgeHelp, TheOptionIsInTheHelp)
{
    QProcess p;
    p.start(QStringLiteral(NIVRA_CLI_PATH), { QStringLiteral("--help") });
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Compared with its exact spacing, so the column layout of the help is checked along with the
    // words.
    EXPECT_TRUE(out.contains(QStringLiteral("--sdk-dir KLASÖR     yazarkasaya üreticinin .NET "
                                            "SDK'sıyla (Mono üzerinde) bağlan")))
        << out.toStdString();
}
