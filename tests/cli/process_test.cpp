// nivra-fp300-cli run as a process against the virtual printer (in-process, ephemeral port):
// what each subcommand prints, its exit code, and what reached the printer's journal.
#include "emulator/virtualprinter.h"

#include "sdk/codec.h"
#include "sdk/protocol.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <sys/stat.h>

namespace {

// Leads the program's error messages on standard error, as in "nivra-fp300-cli: Bağlantı Hatası".
// It is also the file name given to the copied program in the test of the settings file beside it.
const QString kProgram = QStringLiteral("nivra-fp300-cli");

// What one finished run left behind. The tests below read the code as 0 for success, 2 for usage
// or settings errors, 3 for a failed connection, 4 for a refusal by the printer and 5 for a bad
// input file.
struct Result {
    // Stays -1 when the program did not start, ran out of time or crashed. No test expects -1, so
    // such a run fails the exit code check rather than passing by chance.
    int code = -1;
    QString out;
    QString err;
};

// Lets a failed check end in "<< r" and show the exit code with both streams, so that a mismatch
// in one of them can be read together with the other two.
std::ostream& operator<<(std::ostream& os, const Result& r)
{
    return os << "exit " << r.code << "\n--- stdout\n"
              << r.out.toStdString() << "--- stderr\n"
              << r.err.toStdString();
}

// Runs the program to its end and collects what it wrote. It blocks the calling thread, which
// works because the virtual printer answers from a thread of its own. The arguments go to the
// process as a list, without a shell, so blanks, quotes and empty strings arrive as given.
Result run(const QStringList& args)
{
    QProcess p;
    p.setProgram(QStringLiteral(NIVRA_CLI_PATH));
    p.setArguments(args);
    p.start();
    Result r;
    // Two minutes bound a program that hangs, for example on a FIFO. The kill is followed by a
    // second wait so that the process is gone before the QProcess object is destroyed.
    if (!p.waitForStarted() || !p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("did not finish");
        return r;
    }
    // After a crash exitCode() carries no meaning, so only a normal exit hands on its number.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // The streams are read after the process has ended and are therefore complete. They are
    // decoded as UTF-8 because the expected texts hold Turkish letters.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A loopback port on which nothing listens.
int closedPort()
{
    QTcpServer s;
    // Port 0 lets the system pick a free port. If even that fails, port 1 is returned as the
    // substitute.
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 1;
    // Must be read before close(), since a closed server reports port 0.
    const int port = s.serverPort();
    s.close();
    return port;
}

// Gives each test its own directory, virtual printer and settings file, so document numbers,
// counters and journals start afresh. A test may change the printer's faults or overwrite the
// settings file without touching its neighbours.
class CliProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with a
        // directory that was never made.
        ASSERT_TRUE(m_dir.isValid());
        emulator::ServerOptions o;
        o.statePath = m_dir.filePath(QStringLiteral("state.json"));
        o.journalPath = m_dir.filePath(QStringLiteral("journal.txt"));
        m_printer = std::make_unique<emulator::VirtualPrinterThread>(o);
        m_settings = m_dir.filePath(QStringLiteral("Selvane.Dat"));
        // The printer has to exist by now: its serial number and port are known only once it runs,
        // and they are written into the file. The serial port and baud rate are filled in as well,
        // but with CONNECTIONTYPE=0 the tests go over TCP.
        writeFile(m_settings,
            QStringLiteral("[HUGINFP300]\nSERINO=%1\nCONNECTIONTYPE=0\nIPADDRESS=127.0.0.1\n"
                           "IPPORT=%2\nSERIALPORT=COM4\nBAUDRATE=9600\n")
                .arg(m_printer->serialNumber())
                .arg(m_printer->port()));
    }

    // Replaces whatever the file held. The local QFile closes at the end of the function, which
    // flushes the text before a child process reads it. A failed ASSERT returns from this helper
    // alone; the calling test runs on, though marked as failed.
    static void writeFile(const QString& path, const QString& text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

    // Puts an input file into the test's directory and returns its full path, which is what the
    // program is given and what its error messages are expected to begin with.
    QString file(const QString& name, const QString& text)
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, text);
        return path;
    }

    // Runs the program with the fixture's settings file, which points at the printer.
    Result cli(const QStringList& args)
    {
        // The caller's arguments follow the settings option, so a test can put further options
        // such as --trace or --tcp in front of the subcommand.
        return run(QStringList { QStringLiteral("--settings"), m_settings } + args);
    }

    // Declared before the printer on purpose: members are destroyed in reverse order, so the
    // printer, whose state and journal files lie in this directory, goes before the directory is
    // deleted.
    QTemporaryDir m_dir;
    std::unique_ptr<emulator::VirtualPrinterThread> m_printer;
    QString m_settings;
};

// ---------------------------------------------------------------------------------------------
// Every subcommand on a fresh printer.

struct CommandCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // characters GoogleTest accepts there.
    const char* name;
    QStringList args;
    QStringList out; // stdout holds these lines, in this order (other lines may stand between)
    // An empty list checks nothing here; it does not claim that the journal stayed empty.
    QStringList journal; // the journal holds these texts
};

// Joins the fixture with a parameter: each case runs as a separate test and so meets a printer on
// which nothing has been done yet.
class CliCommand : public CliProcess, public ::testing::WithParamInterface<CommandCase> { };

// True when `text` holds the wanted lines in this order; runs of blanks count as one, so the
// checks do not depend on column widths.
bool linesInOrder(const QString& text, const QStringList& wanted)
{
    // A text that ends in a line break yields one more, empty, element. An expected "" at the end
    // of a list therefore matches only if an empty line or the final line break follows the line
    // before it.
    const QStringList lines = text.split(QChar('\n'));
    qsizetype at = 0;
    for (const QString& w : wanted) {
        // Both sides are simplified, which also drops blanks at the ends. For the wanted lines A
        // and B, the text "A, x, B" passes with x skipped, while "B, A" fails: the search for B
        // starts after A and finds nothing.
        while (at < lines.size() && lines[at].simplified() != w.simplified())
            ++at;
        if (at == lines.size())
            return false;
        // Steps past the match, so one line of the text cannot serve two wanted lines. A line
        // wanted twice must be there twice.
        ++at;
    }
    return true;
}

// Checks one subcommand from both ends: its streams and exit code, then the journal of the printer
// it spoke to. Standard error must be empty, so a warning beside a correct result fails too.
TEST_P(CliCommand, PrintsItsResultAndExitsZero)
{
    const CommandCase& c = GetParam();
    const Result r = cli(c.args);
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_TRUE(r.err.isEmpty()) << r;
    EXPECT_TRUE(linesInOrder(r.out, c.out)) << r;
    const QString journal = m_printer->journalText();
    for (const QString& j : c.journal)
        EXPECT_TRUE(journal.contains(j)) << j.toStdString() << "\n" << journal.toStdString();
}

// In sampleReceipt, cash 20.00 and card 9.00 make up the total of 29.00. logoWrite passes "--"
// first, so that the text beginning with dashes is not taken for an option, and its empty second
// line counts as written. documentTest exits 0 although the close is reported as failed: the
// cancel has already ended the document, so "no open document" is the expected answer there.
INSTANTIATE_TEST_SUITE_P(Cli, CliCommand,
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
            { "Fiş yazdırıldı: belge 1, Z 1, 6 satır, toplam 29.00, nakit 20.00, kart 9.00" },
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

TEST_F(CliProcess, LogoLinesWrittenAreReadBack)
{
    ASSERT_EQ(cli({ "logo-write", "BİRİNCİ", "", "ÜÇÜNCÜ" }).code, 0);
    const Result r = cli({ "logo-read" });
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(
        r.out, QStringLiteral("BİRİNCİ\n\nÜÇÜNCÜ\nİSTANBUL\nVD: DENEME VD\nVKN: 1234567890\n"));
}

// --trace writes every frame in hex: what went out decodes frame by frame to the handshake and
// the request, what came back to the welcome and the printer's answer. Without it, nothing.
TEST_F(CliProcess, TraceWritesEveryFrameInHex)
{
    // The trace goes to a file, which leaves standard output and standard error as they are
    // without it.
    const QString trace = m_dir.filePath(QStringLiteral("trace.txt"));
    const Result r = cli({ "--trace", trace, "x-report" });
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_TRUE(r.err.isEmpty()) << r;
    QFile f(trace);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QList<sdk::Frame> sent;
    // Sent lines are decoded one by one, since each must hold exactly a whole frame. Received
    // bytes go through a reader that joins them, so a frame spread over several lines, or several
    // frames in one line, still comes out right.
    sdk::FrameReader received;
    for (const QString& line : text.split(QChar('\n'), Qt::SkipEmptyParts)) {
        // The marks carry the direction. Lines with neither mark, such as the connection message
        // checked further down, are passed over by the loop.
        const QString sentMark = QStringLiteral("nivra.sdk.wire: -> ");
        const QString receivedMark = QStringLiteral("nivra.sdk.wire: <- ");
        if (line.startsWith(sentMark)) {
            const auto d = sdk::decodeFrame(
                QByteArray::fromHex(line.mid(sentMark.size()).remove(QChar(' ')).toLatin1()));
            // Stops at the first line that is not a complete frame, with that line as the message;
            // the counts below would only say that something is missing.
            ASSERT_EQ(d.status, sdk::DecodeStatus::Frame) << line.toStdString();
            sent.append(d.frame);
        } else if (line.startsWith(receivedMark)) {
            received.feed(
                QByteArray::fromHex(line.mid(receivedMark.size()).remove(QChar(' ')).toLatin1()));
        }
    }
    ASSERT_EQ(sent.size(), 2) << text.toStdString();
    EXPECT_EQ(sent[0].kind, sdk::FrameKind::Hello);
    EXPECT_EQ(sent[1].kind, sdk::FrameKind::Request);
    const auto request = sdk::decodeRequest(sent[1].payload);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->command, sdk::Command::PrintXReport);
    QList<sdk::Frame> answers;
    // Takes frames until the reader has no complete one left. Busy frames are dropped because they
    // are not answers, and their number must not decide the count of two that follows.
    for (sdk::Frame frame; received.next(frame);)
        if (frame.kind != sdk::FrameKind::Busy)
            answers.append(frame);
    ASSERT_EQ(answers.size(), 2) << text.toStdString();
    EXPECT_EQ(answers[0].kind, sdk::FrameKind::Welcome);
    ASSERT_EQ(answers[1].kind, sdk::FrameKind::Reply);
    // The same text that the command prints in brackets after "yanıt:", here taken from the wire.
    EXPECT_EQ(sdk::decodeReply(answers[1].payload)->text, QStringLiteral("0|0|1"));
    EXPECT_TRUE(text.contains(QStringLiteral("nivra.sdk: connected as terminal")));

    // Off by default: the same command without --trace says nothing beyond its result.
    const Result plain = cli({ "x-report" });
    EXPECT_EQ(plain.code, 0) << plain;
    EXPECT_TRUE(plain.err.isEmpty()) << plain;
    EXPECT_FALSE(plain.out.contains(QStringLiteral("nivra."))) << plain;
    // A trace file that cannot be written is a usage error, before the printer is reached.
    const Result unwritable = cli({ "--trace", m_dir.filePath("yok/trace.txt"), "x-report" });
    EXPECT_EQ(unwritable.code, 2) << unwritable;
    EXPECT_TRUE(unwritable.err.contains(QStringLiteral("--trace"))) << unwritable;
}

TEST_F(CliProcess, DepartmentTableShowsARefusedDepartmentAsItsResponse)
{
    // Changes made through faults() are followed by applyFaults() before the program runs; the
    // other tests that edit the faults keep the same order.
    m_printer->faults().refuseDepartments.insert(3);
    m_printer->applyFaults();
    Result r = cli({ "departments" });
    EXPECT_EQ(r.code, 0) << r;
    const QStringList lines = r.out.split(QChar('\n'));
    // Fixed before the lines are indexed, because operator[] beyond the end is an error. With the
    // header at index 0, department 3 stands at index 3 and the next one, which must be unharmed,
    // at index 4.
    ASSERT_EQ(lines.size(), 10) << r; // header, eight departments, the final line break
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("3    (yanıt: 1|"))) << r;
    EXPECT_TRUE(lines[4].simplified().startsWith(QStringLiteral("4 DEPT 18 4 18"))) << r;

    r = cli({ "departments", "--raw" });
    EXPECT_EQ(r.code, 0) << r;
    // Raw output has no header, so department 3 is at index 2. value() gives an empty string when
    // the line is absent, which fails the check without reading out of bounds.
    EXPECT_TRUE(r.out.split(QChar('\n')).value(2).startsWith(QStringLiteral("1|"))) << r;
}

TEST_F(CliProcess, SendDataStoresOneProductPerRate)
{
    // Nine rates give nine products, although the printer has eight departments. The entry under 4
    // agrees with the row "4 18 4 4 URUN 18" that the same command prints.
    ASSERT_EQ(cli({ "send-data" }).code, 0);
    const emulator::DeviceState s = m_printer->state();
    ASSERT_EQ(s.products.size(), 9);
    EXPECT_EQ(s.products.value(4).name, QStringLiteral("URUN 18"));
    EXPECT_EQ(s.products.value(4).deptId, 4);
}

// ---------------------------------------------------------------------------------------------
// A receipt from a file reaches the journal line for line.

const char* const kCsv = "CINSI;MIKTARI;KDVDAHILFIYATI;KDV\n"
                         "ÇAY \"RİZE\";2;3.25;8\n"
                         "EKMEK;1;10;10\n"
                         "\"PEYNİR; TAM YAĞLI\";0.750;120.5;8\n"
                         "DETERJAN;1;89.99;18\n";

// The item rows the printer prints for kCsv: name, rate, amount; a second row when the
// quantity is not one.
const QStringList kCsvRoll {
    QStringLiteral("ÇAY \"RİZE\"                     %8 *6.50"),
    QStringLiteral("  2.000 x 3.2500"),
    QStringLiteral("EKMEK %10 *10.00"),
    QStringLiteral("PEYNİR; TAM YAĞLI              %8 *90.38"),
    QStringLiteral("  0.750 x 120.5000"),
    QStringLiteral("DETERJAN                      %18 *89.99"),
    QStringLiteral("TOPLAM                           *196.87"),
    QStringLiteral("NAKİT                            *100.00"),
    QStringLiteral("KREDİ KARTI                       *96.87"),
    QStringLiteral("PARA ÜSTÜ                          *0.00"),
    QStringLiteral(">>> BELGE TAMAMLANDI NO:1"),
};

TEST_F(CliProcess, CsvReceiptReachesTheJournalLineForLine)
{
    // The amounts to expect: 2 x 3.25 = 6.50, then 10.00, then 0.750 x 120.5 = 90.375, rounded to
    // 90.38, then 89.99. Together 196.87, which 100.00 in cash and 96.87 by card pay exactly, so
    // the change is 0.00. The file also has quotes inside an unquoted name and a separator inside
    // a quoted one, and both must reach the roll.
    const QString csv = file(QStringLiteral("satis.csv"), QString::fromUtf8(kCsv));
    const Result r = cli({ "receipt", csv, "--cash", "100", "--card", "96.87" });
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out,
        QStringLiteral(
            "Fiş yazdırıldı: belge 1, Z 1, 4 satır, toplam 196.87, nakit 100.00, kart 96.87\n"));
    EXPECT_TRUE(linesInOrder(m_printer->journalText(), kCsvRoll))
        << m_printer->journalText().toStdString();
    // The printer counts money in hundredths: 10000 is 100.00 and 9687 is 96.87. The missing
    // document shows that the receipt was closed and not just printed.
    const emulator::DeviceState s = m_printer->state();
    EXPECT_EQ(s.day.receipts, 1);
    EXPECT_EQ(s.day.cash, 10000);
    EXPECT_EQ(s.day.card, 9687);
    EXPECT_FALSE(s.document.has_value());
}

TEST_F(CliProcess, JsonReceiptPrintsTheSameRoll)
{
    // The same four sales as the CSV text, written less evenly: the third object uses the names
    // MIKTAR and FIYATI, and the fourth gives its numbers as strings. The roll must not differ.
    const QString json = file(QStringLiteral("satis.json"),
        QStringLiteral(
            "[\n"
            " {\"CINSI\": \"ÇAY \\\"RİZE\\\"\", \"MIKTARI\": 2, \"KDVDAHILFIYATI\": 3.25, \"KDV\": "
            "8},\n"
            " {\"CINSI\": \"EKMEK\", \"MIKTARI\": 1, \"KDVDAHILFIYATI\": 10, \"KDV\": 10},\n"
            " {\"CINSI\": \"PEYNİR; TAM YAĞLI\", \"MIKTAR\": 0.75, \"FIYATI\": 120.5, \"KDV\": "
            "8},\n"
            " {\"CINSI\": \"DETERJAN\", \"MIKTARI\": \"1\", \"KDVDAHILFIYATI\": \"89.99\", "
            "\"KDV\": 18}\n"
            "]\n"));
    // Only the card amount is given. The expected roll still shows 100.00 in cash, because cash
    // takes what the card leaves: 196.87 - 96.87.
    const Result r = cli({ "receipt", json, "--card", "96.87" });
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_TRUE(linesInOrder(m_printer->journalText(), kCsvRoll))
        << m_printer->journalText().toStdString();
}

TEST_F(CliProcess, ReceiptWithoutAmountsIsPaidInCash)
{
    // Here commas separate the columns, where the other sample uses semicolons. 3 x 0.3333 is
    // 0.9999, which rounds to 1.00 and arrives in the printer's cash counter as 100 hundredths.
    const QString csv = file(QStringLiteral("satis.csv"),
        QStringLiteral("CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nSU,3,0.3333,0\n"));
    const Result r = cli({ "receipt", csv });
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out,
        QStringLiteral(
            "Fiş yazdırıldı: belge 1, Z 1, 1 satır, toplam 1.00, nakit 1.00, kart 0.00\n"));
    EXPECT_EQ(m_printer->state().day.cash, 100);
}

// ---------------------------------------------------------------------------------------------
// Bad input: named by file, line and column, and nothing reaches the printer.

struct BadInputCase {
    const char* name;
    // One of the names contains "%2", which must appear in the message unchanged and not be taken
    // for a place to fill in.
    const char* fileName;
    const char* content;
    const char* where; // "line:column"
    const char* message;
    bool needsPrinter; // the fault shows only against the printer's VAT table
};

class CliBadInput : public CliProcess, public ::testing::WithParamInterface<BadInputCase> { };

// Runs each faulty file against a printer that is ready to sell, so the input alone can be the
// reason for the refusal. Both the journal and the last document number are checked: a document
// opened and then voided would show in the number.
TEST_P(CliBadInput, IsRejectedBeforeAnythingIsPrinted)
{
    const BadInputCase& c = GetParam();
    const QString path = file(QString::fromUtf8(c.fileName), QString::fromUtf8(c.content));
    const Result r = cli({ "receipt", path });
    EXPECT_EQ(r.code, 5) << r;
    EXPECT_TRUE(r.out.isEmpty()) << r;
    // Joined with plus signs instead of arg(), so a percent sign in the path stays literal.
    const QString prefix = path + QChar(':') + QLatin1String(c.where) + QStringLiteral(": ");
    EXPECT_TRUE(r.err.startsWith(prefix)) << prefix.toStdString() << "\n" << r;
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r;
    EXPECT_TRUE(m_printer->journalText().isEmpty()) << m_printer->journalText().toStdString();
    const emulator::DeviceState s = m_printer->state();
    EXPECT_EQ(s.lastDocument, 0);
    EXPECT_FALSE(s.document.has_value());
    // An unknown rate is recognised only after the program has asked for the VAT table, so those
    // cases do execute requests and are left out of this check.
    if (!c.needsPrinter) {
        EXPECT_EQ(m_printer->executedRequests(), 0) << "the file was wrong; no request was due";
    }
}

// Lines and columns count from 1, and the column is where the faulty value starts. In
// "ARMUT,1,iki,8" the name fills columns 1 to 5, so "1" is at 7 and "iki" at 9, hence 3:9. In JSON
// a wrong value is located at the value itself, 2:10, while a missing field is located at the
// opening brace of its object, 2:3.
INSTANTIATE_TEST_SUITE_P(Cli, CliBadInput,
    ::testing::Values(BadInputCase { "missingColumn", "a.csv", "CINSI,MIKTARI,KDV\nELMA,1,8\n",
                          "1:1", "eksik sütun: KDVDAHILFIYATI", false },
        BadInputCase { "priceNotANumber", "b%2.csv",
            "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nELMA,1,2.50,8\nARMUT,1,iki,8\n", "3:9",
            "KDVDAHILFIYATI: sayı değil: \"iki\"", false },
        BadInputCase { "unknownVatRate", "c.csv",
            "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nELMA,1,2.50,8\nARMUT,1,3,7\n", "3:11",
            "KDV: %7 yazarkasanın KDV tablosunda yok (tabloda: 0, 1, 8, 18, 10, 20, 5, 12, 25)",
            true },
        BadInputCase { "jsonMissingField", "d.json",
            "[\n  {\"CINSI\": \"ELMA\", \"MIKTARI\": 1, \"KDV\": 8}\n]\n", "2:3",
            "eksik alan: KDVDAHILFIYATI", false },
        BadInputCase { "jsonUnknownVatRate", "e.json",
            "[{\"CINSI\": \"ELMA\", \"MIKTARI\": 1, \"KDVDAHILFIYATI\": 1,\n  \"KDV\": 99}]",
            "2:10", "KDV: %99 yazarkasanın KDV tablosunda yok", true },
        // A right-to-left override would print "ELMA" backwards in the fiscal journal.
        BadInputCase { "formatCharacterInName", "f.csv",
            "CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nEL\xE2\x80\xAEMA,1,1,8\n", "2:1",
            "CINSI: ürün adında görünmeyen biçim karakteri var: U+202E", false }),
    [](const auto& info) { return std::string(info.param.name); });

// The file is read and checked before the program connects: with no printer to reach, a wrong
// file is still reported as such. A rate can only be checked against a printer, so without one
// that case is a connection failure, never a receipt printed without its line.
TEST_P(CliBadInput, IsCheckedBeforeConnecting)
{
    const BadInputCase& c = GetParam();
    const QString path = file(QString::fromUtf8(c.fileName), QString::fromUtf8(c.content));
    // The --tcp option takes precedence over the settings file, which still names the running
    // printer. If it did not, the cases that need a printer would end with code 5 instead of 3.
    const Result r
        = cli({ "--tcp", QStringLiteral("127.0.0.1:%1").arg(closedPort()), "receipt", path });
    EXPECT_TRUE(r.out.isEmpty()) << r;
    if (c.needsPrinter) {
        EXPECT_EQ(r.code, 3) << r;
        EXPECT_TRUE(r.err.startsWith(kProgram + QStringLiteral(": Bağlantı Hatası"))) << r;
    } else {
        EXPECT_EQ(r.code, 5) << r;
        EXPECT_TRUE(r.err.startsWith(path + QChar(':') + QLatin1String(c.where))) << r;
    }
}

TEST_F(CliProcess, UnreadableFileIsBadInput)
{
    // A file that cannot be read has no line or column, so the reason follows the path directly.
    const QString missing = m_dir.filePath(QStringLiteral("yok.csv"));
    const Result r = cli({ "receipt", missing });
    EXPECT_EQ(r.code, 5) << r;
    EXPECT_TRUE(r.err.startsWith(missing + QStringLiteral(": okunamadı"))) << r;
    EXPECT_EQ(m_printer->executedRequests(), 0);
}

// A file that is not a regular file, or is too large, is refused at once: no hang on a FIFO, no
// endless read of a device, and the printer is not asked anything.
TEST_F(CliProcess, OnlyRegularFilesWithinTheLimitAreRead)
{
    const QString fifo = m_dir.filePath(QStringLiteral("satis.fifo"));
    // Nobody opens this FIFO for writing, so an ordinary open for reading would wait until run()
    // gives up. encodeName() turns the path into the bytes the system call expects.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = m_dir.filePath(QStringLiteral("buyuk.csv"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 64 << 20 is 67108864 bytes, far above the limit of 2097152 that the message names.
        ASSERT_TRUE(f.resize(qint64(64) << 20)); // sparse: no disk is used
    }
    const struct {
        QString path;
        const char* message;
    } cases[] = {
        { m_dir.path(), "bir dizin" },
        { fifo, "bir FIFO (adlandırılmış boru); yalnız düzenli dosyalar okunur" },
        { QStringLiteral("/dev/zero"), "bir aygıt dosyası" },
        { QStringLiteral("/dev/urandom"), "bir aygıt dosyası" },
        { huge, "dosya çok büyük: en çok 2097152 bayt (2 MiB) okunur" },
    };
    for (const auto& c : cases) {
        const Result r = cli({ "receipt", c.path });
        EXPECT_EQ(r.code, 5) << r;
        EXPECT_TRUE(r.err.startsWith(c.path + QStringLiteral(": ") + QString::fromUtf8(c.message)))
            << r;
        // One line break means one message: the refusal is not followed by a second error or by a
        // usage hint.
        EXPECT_EQ(r.err.count(QChar('\n')), 1) << r;
    }
    EXPECT_EQ(m_printer->executedRequests(), 0);
}

// A name the roll cannot print whole is bad input, found before the program connects: it used to
// be cut on the paper without a word (and a huge one took the document past the wire's limit).
// 21 characters is the longest name that always fits beside its rate and amount.
TEST_F(CliProcess, ANameLongerThanTheRollPrintsIsRefusedBeforeConnecting)
{
    // 600000 letters of two bytes each make about 1.2 million bytes. That stays below the 2 MiB
    // file limit, so it is the length of the name and not the size of the file that gets refused.
    const QString big = file(QStringLiteral("uzun.csv"),
        QStringLiteral("CINSI,MIKTARI,KDVDAHILFIYATI,KDV\n%1,1,1,8\n")
            .arg(QString(600000, QChar(u'Ş'))));
    const QString over = file(QStringLiteral("22.csv"),
        QStringLiteral("CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nŞEKER,1,1,8\n%1,1,1,8\n")
            .arg(QString(22, QChar(u'Ğ'))));
    // Each file is tried with the running printer and with a closed port. Code 5 in the second
    // case, not 3, shows that the name is checked before any connection is attempted.
    for (const QString& csv : { big, over })
        for (const QStringList& link : { QStringList {},
                 QStringList { "--tcp", QStringLiteral("127.0.0.1:%1").arg(closedPort()) } }) {
            const Result r = cli(link + QStringList { "receipt", csv });
            EXPECT_EQ(r.code, 5) << r;
            EXPECT_TRUE(
                r.err.contains(QStringLiteral("CINSI: ürün adı en çok 21 karakter olabilir")))
                << r;
        }
    EXPECT_TRUE(cli({ "receipt", over }).err.startsWith(over + QStringLiteral(":3:")));
    EXPECT_EQ(m_printer->executedRequests(), 0);
    EXPECT_TRUE(m_printer->journalText().isEmpty());

    // Exactly 21 characters, none of them ASCII. The quantity and price are chosen for a very wide
    // amount: 99999 x 999.9999 = 99998990.0001, printed as 99998990.00. The text looked for is
    // then 21 + 4 blanks + "%8" + a blank + 12 = 40 characters, with the name whole.
    const QString longest = QString(20, QChar(u'Ğ')) + QChar(u'İ');
    const QString fits = file(QStringLiteral("21.csv"),
        QStringLiteral("CINSI,MIKTARI,KDVDAHILFIYATI,KDV\n%1,99999,999.9999,8\n").arg(longest));
    const Result r = cli({ "receipt", fits });
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_TRUE(m_printer->journalText().contains(longest + QStringLiteral("    %8 *99998990.00")))
        << m_printer->journalText().toStdString();
}

// A receipt whose total rounds to 0.00 could never close: the printer would be left with an open
// document that the next Z report trips over. Refused at the line, nothing sent.
TEST_F(CliProcess, ALineThatRoundsToZeroIsRefusedBeforeConnecting)
{
    // 0.001 x 0.0001 is far below half a hundredth. 0.333 x 0.0150 = 0.004995 lies only just below
    // it and rounds to 0.00 as well. In the second file the first line brings 1.00, so the total
    // is not zero: the rule holds for each line, not just for the receipt.
    const struct {
        const char* name;
        const char* csv;
        int line;
    } cases[] = {
        { "sakiz", "CINSI;MIKTARI;KDVDAHILFIYATI;KDV\nSAKIZ;0.001;0.0001;8\n", 2 },
        { "third", "CINSI;MIKTARI;KDVDAHILFIYATI;KDV\nSU;1;1;0\nTOZ;0.333;0.0150;8\n", 3 },
    };
    for (const auto& c : cases) {
        // Adds the case's name to failures inside the loop, which would otherwise all point to the
        // same checks.
        SCOPED_TRACE(c.name);
        const QString csv
            = file(QStringLiteral("%1.csv").arg(QLatin1String(c.name)), QString::fromUtf8(c.csv));
        const Result r = cli({ "receipt", csv });
        EXPECT_EQ(r.code, 5) << r;
        EXPECT_TRUE(r.err.startsWith(csv + QStringLiteral(":%1:").arg(c.line))) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("satır tutarı 0.00'a yuvarlanıyor"))) << r;
    }
    EXPECT_EQ(m_printer->executedRequests(), 0);
    EXPECT_FALSE(m_printer->state().document.has_value());
}

// A rate the printer has without a department to sell it in (25 %: nine rates, eight departments)
// is refused before the header: no document is opened and voided for it, however often it is
// tried.
TEST_F(CliProcess, ARateWithoutADepartmentCostsNoDocument)
{
    const QString csv = file(QStringLiteral("yuzde25.csv"),
        QStringLiteral("CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nEKMEK,1,10,8\nKOLONYA,1,5,25\n"));
    // Repeated because a header sent too early would leave a trace with every attempt: a higher
    // document number, one more void and an İPTAL entry in the journal. After three attempts all
    // three must still be untouched.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Result r = cli({ "receipt", csv });
        EXPECT_EQ(r.code, 5) << r;
        EXPECT_TRUE(r.err.startsWith(csv + QStringLiteral(":3:"))) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("%25 oranında satış yapan departman"))) << r;
    }
    const emulator::DeviceState s = m_printer->state();
    EXPECT_EQ(s.lastDocument, 0);
    EXPECT_EQ(s.day.voids, 0);
    EXPECT_FALSE(m_printer->journalText().contains(QStringLiteral("İPTAL")));
}

TEST_F(CliProcess, PaymentsThatDoNotFitTheReceiptAreAUsageError)
{
    const QString csv = file(QStringLiteral("satis.csv"),
        QStringLiteral("CINSI,MIKTARI,KDVDAHILFIYATI,KDV\nSU,1,10,0\n"));
    // The total is 10.00. Cash 5 alone leaves 5.00 unpaid. Card 12 exceeds the whole total. With
    // cash 5 only 5.00 remains for the card, so card 6 is too much: a card payment gives no
    // change.
    const struct {
        QStringList amounts;
        const char* message;
    } cases[] = {
        { { "--cash", "5" }, "ödemeler toplamı karşılamıyor: toplam 10.00, nakit 5.00, kart 0.00" },
        { { "--card", "12" }, "kart ödemesi nakitten kalan tutarı aşıyor" },
        { { "--cash", "5", "--card", "6" }, "kart ödemesi nakitten kalan tutarı aşıyor" },
    };
    for (const auto& c : cases) {
        const Result r = cli(QStringList { "receipt", csv } + c.amounts);
        EXPECT_EQ(r.code, 2) << r;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r;
    }
    // The total is known from the file alone, so wrong payments are found without a single
    // request, even though the printer could be reached.
    EXPECT_EQ(m_printer->executedRequests(), 0);
    // Cash above the total is fine: the rest is change.
    const Result r = cli({ "receipt", csv, "--cash", "20" });
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_TRUE(r.out.endsWith(QStringLiteral(", para üstü 10.00\n"))) << r;
}

// ---------------------------------------------------------------------------------------------
// Connection and printer failures.

TEST_F(CliProcess, ConnectionFailuresExitThree)
{
    // The printer answers at the right address but has another serial number, and that counts as a
    // failed connection. The option is written in one piece with "=" here; other tests pass the
    // value as a separate argument.
    const QString wrongSerial = QStringLiteral("--serial-no=BASKA01");
    Result r = cli({ wrongSerial, "test" });
    EXPECT_EQ(r.code, 3) << r;
    EXPECT_TRUE(r.err.startsWith(kProgram + QStringLiteral(": Bağlantı Hatası\n"))) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("seri numarasını"))) << r;
    EXPECT_TRUE(r.out.isEmpty()) << r;

    r = cli({ "--tcp", QStringLiteral("127.0.0.1:%1").arg(closedPort()), "x-report" });
    EXPECT_EQ(r.code, 3) << r;
    // The two texts follow each other without a blank or line break, and the check expects exactly
    // this form.
    EXPECT_TRUE(
        r.err.startsWith(kProgram + QStringLiteral(": Bağlantı HatasıTCP/IP Bağlantı Hatası: ")))
        << r;
    EXPECT_TRUE(m_printer->journalText().isEmpty());
}

TEST_F(CliProcess, OptionsOverrideTheSettingsFile)
{
    // The settings file points at a closed port and another printer; the options put it right.
    writeFile(m_settings,
        QStringLiteral("[HUGINFP300]\nSERINO=BASKA01\nIPADDRESS=127.0.0.1\nIPPORT=%1\n")
            .arg(closedPort()));
    // Shows first that the settings file alone does not work. Without this step the success below
    // would not prove that the options were used.
    EXPECT_EQ(cli({ "test" }).code, 3);
    const Result r = cli({ "--tcp", QStringLiteral("127.0.0.1:%1").arg(m_printer->port()),
        "--serial-no", m_printer->serialNumber(), "test" });
    EXPECT_EQ(r.code, 0) << r;
}

TEST_F(CliProcess, SerialLinkFromTheSettingsFileOrTheOptions)
{
    // A second printer, reached by the path of its pseudo-terminal. It needs a state file of its
    // own, because the fixture's printer is running at the same time in the same directory.
    emulator::ServerOptions o;
    o.port = -1;
    o.pty = true;
    o.statePath = m_dir.filePath(QStringLiteral("serial-state.json"));
    emulator::VirtualPrinterThread printer(o);
    ASSERT_FALSE(printer.ptyPath().isEmpty());

    // CONNECTIONTYPE 5 counts as serial, as the window's radio group clamps it.
    writeFile(m_settings,
        QStringLiteral("[HUGINFP300]\nSERINO=%1\nCONNECTIONTYPE=5\nIPADDRESS=127.0.0.1\n"
                       "IPPORT=kapalı\nSERIALPORT=%2\nBAUDRATE=19200\n")
            .arg(printer.serialNumber(), printer.ptyPath()));
    Result r = cli({ "x-report" });
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_TRUE(printer.journalText().contains(QStringLiteral("X RAPORU")));

    // Now the file has an unusable baud rate and no port or serial number. All three come from the
    // options, and the bad value in the file must then not get in the way.
    writeFile(m_settings, QStringLiteral("[HUGINFP300]\nBAUDRATE=hızlı\n"));
    r = cli({ "--serial", printer.ptyPath(), "--baud", "9600", "--serial-no",
        printer.serialNumber(), "test" });
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out, QStringLiteral("Bağlantı Başarılı\n"));

    r = cli({ "--serial", m_dir.filePath(QStringLiteral("yok-tty")), "--baud", "9600", "test" });
    EXPECT_EQ(r.code, 3) << r;
    EXPECT_TRUE(
        r.err.startsWith(kProgram + QStringLiteral(": Bağlantı HatasıSeri Port Bağlantı Hatası")))
        << r;
}

TEST_F(CliProcess, SettingsProblemsAreUsageErrors)
{
    // Calls run() directly because cli() would put the fixture's own --settings in front.
    Result r = run({ "--settings", m_dir.filePath(QStringLiteral("yok.dat")), "test" });
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("ayar dosyası bulunamadı"))) << r;

    // The value starts with digits but must not be read as 44: a port counts only if the whole
    // text is a number.
    writeFile(m_settings, QStringLiteral("[HUGINFP300]\nIPADDRESS=127.0.0.1\nIPPORT=44x4\n"));
    r = cli({ "test" });
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_TRUE(r.err.contains(m_settings + QStringLiteral(": [HUGINFP300] IPPORT"))) << r;
    EXPECT_EQ(m_printer->executedRequests(), 0);
}

// What is wrong with the settings is said as such (exit 2), never as a connection failure, and
// the printer is not asked anything.
TEST_F(CliProcess, SettingsThatCannotBeUsedAreNamed)
{
    const QString fifo = m_dir.filePath(QStringLiteral("ayar.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray junk;
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator rng(11);
    while (junk.size() < 4096)
        junk.append(char(rng.bounded(256)));
    // Without an opening bracket the bytes cannot form a section header by chance, which makes "no
    // such section" the only right answer.
    junk.replace('[', '(');
    // 100000 digits, used as a port number. The message is to quote only the first 20 and mark the
    // cut with an ellipsis.
    const QString digits = QStringLiteral("1234567890").repeated(10000);
    const struct {
        const char* name;
        // The directory and the FIFO bring a path of their own, and their content is then ignored.
        QString path; // empty: the fixture's file, with `content`
        QByteArray content;
        QString message;
    } cases[] = {
        { "directory", m_dir.path(), {},
            QStringLiteral("ayar dosyası bir dizin, dosya değil: ") + m_dir.path() },
        { "fifo", fifo, {},
            QStringLiteral("ayar dosyası düzenli bir dosya değil (FIFO ya da aygıt): ") + fifo },
        { "randomBytes", {}, junk,
            m_settings + QStringLiteral(": [HUGINFP300] bölümü yok; bu bir ayar dosyası mı?") },
        { "otherSectionsOnly", {}, "[DATABASE]\nSERVER=db\n",
            m_settings + QStringLiteral(": [HUGINFP300] bölümü yok") },
        { "noAddress", {}, "[HUGINFP300]\nIPPORT=4444\n",
            m_settings + QStringLiteral(": [HUGINFP300] IPADDRESS boş") },
        { "emptySerialPort", {}, "[HUGINFP300]\nCONNECTIONTYPE=1\nSERIALPORT=\nBAUDRATE=9600\n",
            m_settings + QStringLiteral(": [HUGINFP300] SERIALPORT boş") },
        // The reader keeps 2047 characters of a value; the message shows 20 of them.
        { "hugePort", {}, "[HUGINFP300]\nIPADDRESS=127.0.0.1\nIPPORT=" + digits.toUtf8() + "\n",
            m_settings
                + QStringLiteral(": [HUGINFP300] IPPORT geçerli bir sayı değil: \"%1…\"")
                      .arg(digits.left(20)) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString path = c.path;
        if (path.isEmpty()) {
            path = m_settings;
            // Written as raw bytes instead of through writeFile(), which takes a QString and
            // encodes it as UTF-8 and would thereby alter the random bytes.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.content);
        }
        const Result r = run({ "--settings", path, "test" });
        EXPECT_EQ(r.code, 2) << r;
        // The expected text need only be the beginning of the message, so a case may leave out how
        // it ends.
        EXPECT_TRUE(r.err.startsWith(kProgram + QStringLiteral(": ") + c.message)) << r;
        // Keeps unusable content from being poured out on the terminal; the 100000 digits would
        // break this at once.
        EXPECT_LT(r.err.size(), 400) << r;
        EXPECT_TRUE(r.out.isEmpty()) << r;
    }
    EXPECT_EQ(m_printer->executedRequests(), 0);
    // The options may name the whole link: then the file need not.
    QFile f(m_settings);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(junk);
    // Needed here because the object lives until the end of the test: the program started next
    // must find the bytes on disk and not in this buffer.
    f.close();
    const Result r = cli({ "--tcp", QStringLiteral("127.0.0.1:%1").arg(m_printer->port()),
        "--serial-no", m_printer->serialNumber(), "test" });
    EXPECT_EQ(r.code, 0) << r;
}

TEST_F(CliProcess, RefusalsExitFourWithThePrintersReason)
{
    // From here on the printer refuses this one command with the given number and text. Other
    // commands still work, which the logo line below relies on to get its own refusal.
    m_printer->failCommand(sdk::Command::PrintXReport, 21, QStringLiteral("Kağıt bitti"));
    Result r = cli({ "x-report" });
    EXPECT_EQ(r.code, 4) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Kağıt bitti"))) << r;
    EXPECT_TRUE(r.out.isEmpty()) << r;

    // A logo line that is too long is reported as a refusal, code 4, while a product name that is
    // too long in a file is bad input, code 5.
    r = cli({ "logo-write", QString(49, QChar('X')) });
    EXPECT_EQ(r.code, 4) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Satır çok uzun"))) << r;
}

// What each operation does when the printer says no: exit 4 with the reason on standard error.
struct RefusalCase {
    const char* name;
    QStringList args;
    std::optional<sdk::Command> failing; // refused with "Kağıt bitti"
    // Empty in most cases, which means that no logo line is refused; the same holds for the set of
    // VAT indices.
    QSet<int> refusedLogoLines;
    QSet<int> refusedVatIndices;
    // Need not be the printer's own words: some cases expect a sentence the program forms itself,
    // such as "belge başlatılamadı".
    const char* reason; // on standard error
};

// Each case gets its own printer, so a fault set up for one operation cannot reach the next.
class CliRefusal : public CliProcess, public ::testing::WithParamInterface<RefusalCase> { };

TEST_P(CliRefusal, ExitsFourWithTheReason)
{
    const RefusalCase& c = GetParam();
    if (c.failing)
        m_printer->failCommand(*c.failing, 21, QStringLiteral("Kağıt bitti"));
    // Both sets are assigned in every case, empty or not, and take effect together with the
    // applyFaults() call.
    m_printer->faults().refuseLogoIndices = c.refusedLogoLines;
    m_printer->faults().refuseVatIndices = c.refusedVatIndices;
    m_printer->applyFaults();
    const Result r = cli(c.args);
    EXPECT_EQ(r.code, 4) << r;
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.reason))) << r;
    // Holds for all cases, including those that fail halfway through a document: whatever was
    // refused, the next sale must find no open document.
    EXPECT_FALSE(m_printer->state().document.has_value()) << "a document was left open";
}

// The VAT indices count from 0. The table runs 0, 1, 8, 18 and so on, so index 3 is the rate of 18
// % that other output shows as number 4. Refusing indices 0 to 8 removes all nine rates, and the
// message then says that the table is empty. With one of six logo lines refused, the five that
// could be read do not count as a success.
INSTANTIATE_TEST_SUITE_P(Cli, CliRefusal,
    ::testing::Values(RefusalCase { "zReport", { "z-report" }, sdk::Command::PrintZReport, {}, {},
                          "Kağıt bitti" },
        RefusalCase { "drawer", { "drawer" }, sdk::Command::OpenDrawer, {}, {}, "Kağıt bitti" },
        RefusalCase { "documentNotStarted", { "document-test" }, sdk::Command::PrintDocumentHeader,
            {}, {}, "belge başlatılamadı" },
        RefusalCase {
            "sendData", { "send-data" }, sdk::Command::SaveProduct, {}, {}, "Kağıt bitti" },
        // A refused line would move the later ones up unnoticed.
        RefusalCase { "logoLineRefused", { "logo-read" }, std::nullopt, { 2 }, {},
            "6 logo satırından yalnız 5" },
        // The sample lines are not a file: a printer without their rate refuses the receipt.
        RefusalCase { "sampleRateMissing", { "sample-receipt" }, std::nullopt, {}, { 3 },
            "KDV: %18 yazarkasanın KDV tablosunda yok" },
        RefusalCase { "sampleWithoutAnyRate", { "sample-receipt" }, std::nullopt, {},
            { 0, 1, 2, 3, 4, 5, 6, 7, 8 }, "KDV: %0 yazarkasanın KDV tablosunda yok (tablo boş)" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliProcess, SendDataLeavesTheDepartmentsAsTheyAre)
{
    // Taken before the run and compared as a whole list, so a changed name, rate, price or order
    // in a department would show if it is part of the comparison.
    const QList<emulator::Department> before = m_printer->state().departments;
    const Result r = cli({ "send-data" });
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_EQ(m_printer->state().departments, before);
}

TEST_F(CliProcess, WithoutOptionsTheSettingsFileBesideTheProgramIsRead)
{
    // A copy of the program in a folder of its own, with the window's settings file beside it.
    const QString program = m_dir.filePath(kProgram);
    ASSERT_TRUE(QFile::copy(QStringLiteral(NIVRA_CLI_PATH), program));
    // The copy must be executable by its owner, whatever permissions the copying left it with.
    ASSERT_TRUE(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
    // Section and keys are in lower case here, and CONNECTIONTYPE is missing. Both must be
    // accepted, with TCP as the link. The file replaces the one that SetUp wrote under the same
    // name.
    writeFile(m_dir.filePath(QStringLiteral("Selvane.Dat")),
        QStringLiteral("[huginfp300]\nserino=%1\nipaddress=127.0.0.1\nipport=%2\n")
            .arg(m_printer->serialNumber())
            .arg(m_printer->port()));
    QProcess p;
    p.setProgram(program);
    p.setArguments({ QStringLiteral("x-report") });
    // A working directory elsewhere makes sure the settings are found beside the program and not
    // in the current directory. This, and the other program path, is why the test does not use
    // run().
    p.setWorkingDirectory(QDir::rootPath());
    p.start();
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(m_printer->journalText().contains(QStringLiteral("X RAPORU")));
}

TEST_F(CliProcess, ARefusedReceiptIsVoidedNotLeftOpen)
{
    // The header is accepted and the refusal comes only with the sale lines, so at that moment
    // document 1 is already open.
    m_printer->failCommand(
        sdk::Command::PrintJSONDocumentDeptOnly, 21, QStringLiteral("Kağıt bitti"));
    const Result r = cli({ "sample-receipt" });
    EXPECT_EQ(r.code, 4) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Kağıt bitti"))) << r;
    // The void is reported first, on a line of its own that ends here; the reason for the refusal
    // comes after it.
    EXPECT_TRUE(r.err.startsWith(
        kProgram + QStringLiteral(": Yarım kalan belge iptal edildi (belge no: 1)\n")))
        << r;
    const emulator::DeviceState s = m_printer->state();
    EXPECT_FALSE(s.document.has_value());
    EXPECT_EQ(s.day.voids, 1);
    EXPECT_TRUE(m_printer->journalText().contains(QStringLiteral(">>> BELGE İPTAL NO:1")));
}

// What an operator checks after an exit 6: the printer's counters, a query that prints nothing.
TEST_F(CliProcess, StatusShowsTheCountersAndWhetherTheLastDocumentWasVoided)
{
    // The state of a fresh printer: no document yet, none open, and the first Z period running.
    Result r = cli({ "status" });
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out, QStringLiteral("Son belge: 0\nAçık belge: yok\nZ numarası: 1\n")) << r;

    // The first receipt completes as document 1. The second is refused after its header and
    // voided, but has used up number 2 all the same, which is why the status names 2 as the last
    // document.
    ASSERT_EQ(cli({ "sample-receipt" }).code, 0);
    m_printer->failCommand(
        sdk::Command::PrintJSONDocumentDeptOnly, 21, QStringLiteral("Kağıt bitti"));
    ASSERT_EQ(cli({ "sample-receipt" }).code, 4);
    m_printer->clearFaults();
    r = cli({ "status" });
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(
        r.out, QStringLiteral("Son belge: 2 (iptal edildi)\nAçık belge: yok\nZ numarası: 1\n"))
        << r;
    // The journal before and after another query must be equal, which shows that asking for the
    // status leaves no trace on the roll.
    const QString journal = m_printer->journalText();
    EXPECT_EQ(cli({ "status" }).code, 0);
    EXPECT_EQ(m_printer->journalText(), journal);

    // Unreachable, a query is a connection failure: never "may have printed".
    r = cli({ "--tcp", QStringLiteral("127.0.0.1:%1").arg(closedPort()), "status" });
    EXPECT_EQ(r.code, 3) << r;
}

// A document left open on the printer (a sale cut short) would refuse every sale after it
// ("Belge açık", the printer's refusal 1). The receipt command voids it, says so, and sells.
class CliOpenDocument : public CliProcess {
protected:
    // Leaves document 1 open: the test command's void and close are both refused.
    void leaveADocumentOpen()
    {
        // The test command starts a document, then tries to cancel and to close it. With both
        // refused it ends with code 4 and the document stays as it is.
        m_printer->failCommand(sdk::Command::VoidReceipt, 21);
        m_printer->failCommand(sdk::Command::CloseReceipt, 21);
        ASSERT_EQ(cli({ "document-test" }).code, 4);
        // Removes the refusals again, so that the open document is the only obstacle the test
        // meets. A test that wants further faults must set them after calling this helper.
        m_printer->clearFaults();
        ASSERT_TRUE(m_printer->state().document.has_value());
    }
};

TEST_F(CliOpenDocument, IsVoidedAndTheSaleGoesOn)
{
    leaveADocumentOpen();
    const QString csv = file(QStringLiteral("satis.csv"), QString::fromUtf8(kCsv));
    // 200 in cash covers the total of 196.87, so the payment cannot be what fails in these tests.
    const Result r = cli({ "receipt", csv, "--cash", "200" });
    EXPECT_EQ(r.code, 0) << r;
    // Compared in full: the note about the void is the only thing on standard error, and it does
    // not change the exit code of a successful sale.
    EXPECT_EQ(r.err, kProgram + QStringLiteral(": Açık kalmış belge iptal edildi (belge no: 1)\n"))
        << r;
    EXPECT_TRUE(
        r.out.startsWith(QStringLiteral("Fiş yazdırıldı: belge 2, Z 1, 4 satır, toplam 196.87")))
        << r;
    // The void used document 1 and the sale is document 2. Each appears exactly once in the day's
    // counters, and the journal has them in that order.
    const emulator::DeviceState s = m_printer->state();
    EXPECT_FALSE(s.document.has_value());
    EXPECT_EQ(s.day.voids, 1);
    EXPECT_EQ(s.day.receipts, 1);
    EXPECT_TRUE(linesInOrder(m_printer->journalText(),
        { QStringLiteral(">>> BELGE İPTAL NO:1"), QStringLiteral(">>> BELGE TAMAMLANDI NO:2") }))
        << m_printer->journalText().toStdString();
}

TEST_F(CliOpenDocument, IsVoidedOnceOnly)
{
    leaveADocumentOpen();
    // The printer goes on refusing every header as if a document were open.
    m_printer->failCommand(sdk::Command::PrintDocumentHeader, 1);
    const QString csv = file(QStringLiteral("satis.csv"), QString::fromUtf8(kCsv));
    const Result r = cli({ "receipt", csv, "--cash", "200" });
    EXPECT_EQ(r.code, 4) << r;
    EXPECT_TRUE(r.err.startsWith(
        kProgram + QStringLiteral(": Açık kalmış belge iptal edildi (belge no: 1)\n")))
        << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Belge açık"))) << r;
    EXPECT_EQ(m_printer->state().day.voids, 1);
    EXPECT_EQ(m_printer->state().day.receipts, 0);
}

TEST_F(CliOpenDocument, ThatCannotBeVoidedFailsTheSale)
{
    leaveADocumentOpen();
    // Set after the helper, which has just cleared the faults. The document can now neither be
    // sold past nor removed, so the sale ends with the reason for the failed void, and the
    // document remains open.
    m_printer->failCommand(sdk::Command::VoidReceipt, 21, QStringLiteral("Kağıt bitti"));
    const QString csv = file(QStringLiteral("satis.csv"), QString::fromUtf8(kCsv));
    const Result r = cli({ "receipt", csv, "--cash", "200" });
    EXPECT_EQ(r.code, 4) << r;
    EXPECT_TRUE(r.err.startsWith(
        kProgram + QStringLiteral(": yazarkasada açık kalmış belge iptal edilemedi: Kağıt bitti")))
        << r;
    EXPECT_TRUE(m_printer->state().document.has_value());
    EXPECT_EQ(m_printer->state().day.receipts, 0);
}

// The sample receipt is the window's "Fiş Test": it reports the refusal and leaves the document.
TEST_F(CliOpenDocument, TheSampleReceiptReportsItAsTheWindowDoes)
{
    leaveADocumentOpen();
    // Unlike the receipt command, this one must not void what it did not open itself. The document
    // is still there afterwards and the count of voids stays at 0.
    const Result r = cli({ "sample-receipt" });
    EXPECT_EQ(r.code, 4) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Belge açık"))) << r;
    EXPECT_FALSE(r.err.contains(QStringLiteral("iptal edildi"))) << r;
    EXPECT_TRUE(m_printer->state().document.has_value());
    EXPECT_EQ(m_printer->state().day.voids, 0);
}

// The report runs and its reply is cut off with the link: the driver reopens the link, resumes
// its session and gets the kept reply. Success, and one report, not a failure to print again.
TEST_F(CliProcess, ALinkLostMidwayIsResumedAndTheReportPrintsOnce)
{
    // Only the next request loses its link, so the attempt made over the new connection can
    // succeed.
    m_printer->closeLinkOnNextRequests(1);
    const Result r = cli({ "x-report" });
    EXPECT_EQ(r.code, 0) << r;
    // Counting the title in the journal tells a resumed reply from a repeated command: a second
    // report would give 2 while the exit code was still 0.
    EXPECT_EQ(m_printer->journalText().count(QStringLiteral("X RAPORU")), 1);
}

// ---------------------------------------------------------------------------------------------
// Help and usage.

TEST(CliHelp, EverySubcommandHasHelpOnStandardOutput)
{
    for (const char* command : { "test", "x-report", "z-report", "departments", "send-data",
             "sample-receipt", "receipt", "logo-read", "logo-write", "document-test", "drawer" }) {
        // These runs have no fixture, no settings file argument and no printer, so the help must
        // be available without any of them. It goes to standard output with code 0, since it was
        // asked for.
        const Result r = run({ QString::fromUtf8(command), QStringLiteral("--help") });
        EXPECT_EQ(r.code, 0) << command << r;
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Kullanım: nivra-fp300-cli [SEÇENEKLER] %1")
                                         .arg(QString::fromUtf8(command))))
            << r;
        EXPECT_TRUE(r.out.contains(QStringLiteral("Çıkış kodları:"))) << r;
        EXPECT_TRUE(r.err.isEmpty()) << r;
    }
    const Result r = run({ QStringLiteral("--help") });
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("  receipt DOSYA "))) << r;
}

TEST(CliHelp, UsageErrorsGoToStandardErrorWithExitTwo)
{
    const Result r = run({ QStringLiteral("yazdir") });
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_TRUE(r.out.isEmpty()) << r;
    // Compared in full, so the output is exactly two lines: what was wrong, and where to find
    // help. The help text itself is not printed.
    EXPECT_EQ(r.err,
        QStringLiteral("nivra-fp300-cli: bilinmeyen komut: yazdir\n"
                       "Yardım için: nivra-fp300-cli --help\n"));
}

} // namespace
