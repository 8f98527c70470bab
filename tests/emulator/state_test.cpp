// What the virtual printer keeps on disk, guarded at start: one printer per state file and
// journal (a second one is refused, naming the first), a journal that lost acknowledged documents
// is not taken silently, and every number in a state file is checked before it is used.
#include "testutil.h"

#include "emulator/model.h"
#include "emulator/state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <limits>

using namespace emutest;
using emulator::DeviceState;
using emulator::PrinterModel;
using emulator::ServerOptions;
using emulator::VirtualPrinterThread;

namespace {

// A file that cannot be opened reads as empty bytes, just like an empty one, so a test that must
// tell deleted from emptied also asks QFileInfo::exists.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from this helper alone: a failed open marks the test as failed, but the
// caller runs on. The file is flushed and closed when f goes out of scope, so callers can read it
// back at once.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// A state that uses every part of the file: a programmed department, a product, a Z report, the
// day's totals and an open receipt with an item and a partial payment.
QJsonObject fullState()
{
    // The checks here are EXPECT because the fatal ASSERT macros need a function that returns
    // void. A refused step therefore still yields a state, just one with parts missing.
    PrinterModel m;
    EXPECT_TRUE(m.setDepartment(7, "KIRTASİYE", 9, 2.5, 1).accepted);
    EXPECT_TRUE(m.saveProduct(42, "KALEM", 7, 3.75, 0, "8690000000001", 3).accepted);
    EXPECT_TRUE(m.printDocumentHeader().accepted);
    EXPECT_TRUE(m.printJSONDocumentDeptOnly(receiptJson(sampleRows(), 29)).accepted);
    // The Z report follows a finished receipt, so zReports[0] holds totals with VAT entries and
    // lastZ becomes 1. The receipt after it fills the totals of the new day.
    EXPECT_TRUE(m.printZReport().accepted);
    EXPECT_TRUE(m.printDocumentHeader().accepted);
    EXPECT_TRUE(m.printJSONDocumentDeptOnly(receiptJson(sampleRows(), 24, 5)).accepted);
    EXPECT_TRUE(m.printDocumentHeader().accepted);
    // A payment of 5 does not cover this receipt, so the document stays open and the state keeps
    // its items and payments. The "document." paths in the tables below depend on that.
    EXPECT_TRUE(m.printJSONDocumentDeptOnly(receiptJson({ { 4, 2, 6 } }, 5)).accepted);
    EXPECT_TRUE(m.state().document.has_value());
    return m.state().toJson();
}

// `root` with the value at `path` ("day.vat.0.gross": keys and array indices) replaced, or
// removed when `value` is undefined.
QJsonValue edited(const QJsonValue& root, QStringList path, const QJsonValue& value)
{
    // The recursion ends here: with no keys left, the value itself takes the place of what was
    // there. Removing a key cannot be done at this depth; the object one level up does it.
    if (path.isEmpty())
        return value;
    const QString head = path.takeFirst();
    // Qt's JSON containers are values, so each level changes its own copy and hands it back to the
    // level above, and the caller's root stays untouched. For "day.vat.0.gross" the levels are
    // object, object, array, object. The index must already exist in the array.
    if (root.isArray()) {
        QJsonArray a = root.toArray();
        const int i = head.toInt();
        a[i] = edited(a.at(i), path, value);
        return a;
    }
    QJsonObject o = root.toObject();
    // An empty path after takeFirst means that head was the last key, the one place where an
    // undefined value removes something. A key missing further up is not an error: it reads as an
    // empty object and the branch is created, so a misspelt path adds data instead of failing.
    if (path.isEmpty() && value.isUndefined())
        o.remove(head);
    else
        o[head] = edited(o.value(head), path, value);
    return o;
}

// Wrapping the root in a QJsonValue and splitting the path selects the recursive overload above.
// Dots separate keys, so a key that contains a dot cannot be reached.
QJsonObject edited(const QJsonObject& root, const QString& path, const QJsonValue& value)
{
    return edited(QJsonValue(root), path.split(QChar('.')), value).toObject();
}

// The JSON text of a state with one value replaced by raw JSON text (for numbers that a
// QJsonValue cannot hold, like 1e400).
QByteArray withRawValue(const QJsonObject& root, const QString& path, const QByteArray& raw)
{
    // The marker includes the quotes that JSON puts around the string, so they vanish with it and
    // the raw text stands as a bare number: "lastZ":"@RAW@" becomes "lastZ":1e400.
    const QByteArray marker = "\"@RAW@\"";
    QByteArray text
        = QJsonDocument(edited(root, path, QStringLiteral("@RAW@"))).toJson(QJsonDocument::Compact);
    return text.replace(marker, raw);
}

// Undefined has to be asked for, since a default QJsonValue is null. Null would stay in the file
// as a value, while undefined makes edited() drop the key.
const QJsonValue kMissing = QJsonValue(QJsonValue::Undefined);

// The two spellings differ for array elements: edited() takes "vatRates.3", while the error
// message writes vatRates[3].
struct BadValue {
    const char* path; // where the value goes, and what the error must name
    QJsonValue value;
    const char* named; // the key path as the error names it
};

// Every case starts from the same good state and changes one value, so a refusal can be put down
// to that value.
TEST(EmulatorStateFile, EveryBadNumberIsRefusedNamingItsKey)
{
    // A double holds this number exactly, and it would still fit an int. It is refused because
    // counts must stay at or below kMaxCount, which leaves room for the next number.
    const double intMax = std::numeric_limits<int>::max();
    // Besides wrong types, fractions and ranges, some cases break a relation between fields: 99 is
    // a fine document number by itself but exceeds lastDocument, and Z report 2 exceeds a lastZ of
    // 1.
    const BadValue cases[] = {
        // The next document would overflow (UBSan abort, or document -2147483648).
        { "lastDocument", intMax, "lastDocument" },
        { "lastDocument", -5, "lastDocument" },
        { "lastDocument", 1.5, "lastDocument" },
        { "lastDocument", "7", "lastDocument" },
        { "lastDocument", kMissing, "lastDocument" },
        { "lastDocument", 1e19, "lastDocument" },
        { "lastZ", intMax, "lastZ" },
        { "lastZ", -1, "lastZ" },
        { "format", 2, "format" },
        { "format", 1.5, "format" },
        { "serial", 5, "serial" },
        { "journalBytes", -1, "journalBytes" },
        { "journalBytes", 0.5, "journalBytes" },
        { "vatRates.3", 18.5, "vatRates[3]" },
        { "vatRates.3", -8, "vatRates[3]" },
        { "vatRates.3", 101, "vatRates[3]" },
        { "departments.2.vatNo", 10, "departments[2].vatNo" },
        { "departments.2.vatNo", 0, "departments[2].vatNo" },
        { "departments.2.price", -1, "departments[2].price" },
        { "departments.2.weighable", 2, "departments[2].weighable" },
        { "departments.2.defined", 1, "departments[2].defined" },
        { "products.0.id", 0, "products[0].id" },
        { "products.0.id", 1000000, "products[0].id" },
        { "products.0.deptId", 100, "products[0].deptId" },
        { "products.0.price", 3.5, "products[0].price" },
        { "products.0.subCatId", -1, "products[0].subCatId" },
        { "day.receipts", intMax, "day.receipts" },
        { "day.receipts", -1, "day.receipts" },
        { "day.voids", 0.25, "day.voids" },
        { "day.cash", -100, "day.cash" },
        { "day.card", 1e300, "day.card" },
        { "day.lastDocument", 99, "day.lastDocument" }, // beyond the last document started
        { "day.vat.0.gross", -100, "day.vat[0].gross" },
        { "day.vat.0.tax", 1.5, "day.vat[0].tax" },
        { "day.vat.0.vatNo", 12, "day.vat[0].vatNo" },
        { "day.vat.0.rate", -1, "day.vat[0].rate" },
        { "document.number", 0, "document.number" },
        { "document.number", 99, "document.number" }, // never started
        { "document.items.0.quantity", 0, "document.items[0].quantity" },
        { "document.items.0.unitPrice", -60000, "document.items[0].unitPrice" },
        { "document.items.0.amount", -1, "document.items[0].amount" },
        { "document.items.0.deptId", 9, "document.items[0].deptId" },
        { "document.items.0.rate", 7.5, "document.items[0].rate" },
        { "document.payments.0.type", 2, "document.payments[0].type" },
        { "document.payments.0.amount", 0, "document.payments[0].amount" },
        { "document.payments.0.amount", 0.5, "document.payments[0].amount" },
        { "document.started", "yesterday", "document.started" },
        { "zReports.0.number", 2, "zReports[0].number" }, // beyond lastZ
        { "zReports.0.document", intMax, "zReports[0].document" },
        { "zReports.0.totals.receipts", -1, "zReports[0].totals.receipts" },
        { "zReports.0.totals.vat.1.gross", 0.01, "zReports[0].totals.vat[1].gross" },
        { "zReports.0.totals", kMissing, "zReports[0].totals" },
    };
    const QJsonObject good = fullState();
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    {
        // The unedited state has to load first. Otherwise the refusals below could come from a
        // fault that all the cases share.
        writeAll(path, QJsonDocument(good).toJson());
        QString error;
        ASSERT_TRUE(emulator::loadStateFile(path, &error)) << error.toStdString();
    }
    for (const BadValue& c : cases) {
        // The value is wrapped in an array because a QJsonDocument holds an object or an array,
        // not a bare number or string.
        SCOPED_TRACE(
            QStringLiteral("%1 = %2")
                .arg(c.path,
                    QString::fromUtf8(
                        QJsonDocument(QJsonArray { c.value }).toJson(QJsonDocument::Compact)))
                .toStdString());
        // The bytes are kept so that the file can be compared with them after the refused start.
        const QByteArray bytes = QJsonDocument(edited(good, c.path, c.value)).toJson();
        writeAll(path, bytes);
        QString error;
        EXPECT_FALSE(emulator::loadStateFile(path, &error).has_value());
        // The message must begin with the file, then the key, as in "<path>: vatRates[3]: ". The
        // colon after the key makes the match exact, so a longer key that merely starts the same
        // way does not pass.
        EXPECT_TRUE(error.startsWith(path + QStringLiteral(": ") + c.named + QStringLiteral(": ")))
            << error.toStdString();

        // A printer refuses to start on it and leaves the file as it was.
        PrinterModel m;
        // Cleared so that the key found below must come from open() and not from the message
        // loadStateFile left behind.
        error.clear();
        EXPECT_FALSE(m.open(path, dir.filePath("journal.txt"), &error));
        EXPECT_TRUE(error.contains(c.named)) << error.toStdString();
        EXPECT_EQ(readAll(path), bytes);
    }
    // A number too large for a double is no number at all.
    writeAll(path, withRawValue(good, "lastZ", "1e400"));
    QString error;
    // Here a message of some kind is enough; the key is not checked, unlike in the table above.
    EXPECT_FALSE(emulator::loadStateFile(path, &error).has_value());
    EXPECT_FALSE(error.isEmpty());
}

// A function reads the field back because the values sit at different depths of the state. It
// returns qint64 since a journal length of 5e9 does not fit an int.
struct GoodValue {
    const char* path;
    QJsonValue value;
    std::function<qint64(const DeviceState&)> read;
    qint64 expected;
};

// These are the accepted neighbours of the refused values above: a rate of 100 loads where 101
// does not, and 12.0 counts as a whole number where 1.5 does not.
TEST(EmulatorStateFile, ValuesAtTheirLimitsLoad)
{
    const int last = emulator::kMaxCount;
    const GoodValue cases[] = {
        { "lastDocument", last, [](const DeviceState& s) { return s.lastDocument; }, last },
        { "lastZ", last, [](const DeviceState& s) { return s.lastZ; }, last },
        { "day.receipts", last, [](const DeviceState& s) { return s.day.receipts; }, last },
        // The driver's item ID may be any integer.
        { "document.items.0.productId", -7,
            [](const DeviceState& s) { return s.document->items[0].productId; }, -7 },
        // A tiny quantity at a tiny price rounds to nothing.
        { "document.items.0.amount", 0,
            [](const DeviceState& s) { return s.document->items[0].amount; }, 0 },
        { "journalBytes", 5e9, [](const DeviceState& s) { return s.journalBytes; }, 5'000'000'000 },
        { "vatRates.8", 100, [](const DeviceState& s) { return s.vatRates[8]; }, 100 },
        { "lastDocument", 12.0, [](const DeviceState& s) { return s.lastDocument; }, 12 },
    };
    const QJsonObject good = fullState();
    for (const GoodValue& c : cases) {
        SCOPED_TRACE(c.path);
        QString error;
        // Parsed directly, without a file, so that the checks on values are tested apart from
        // reading and locking.
        const auto s = DeviceState::fromJson(edited(good, c.path, c.value), &error);
        ASSERT_TRUE(s.has_value()) << error.toStdString();
        EXPECT_EQ(c.read(*s), c.expected);
    }
    // What the printer writes, it loads again unchanged.
    QString error;
    const auto s = DeviceState::fromJson(good, &error);
    ASSERT_TRUE(s.has_value()) << error.toStdString();
    // Both sides are compared as JSON, so a key that fromJson dropped or altered would show up as
    // a difference.
    EXPECT_TRUE(s->toJson() == good);
}

TEST(EmulatorStateFile, DocumentNumbersStopShortOfOverflow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    QJsonObject s = DeviceState::factory("FP300TEST01").toJson();
    // One number is left: the header below takes kMaxCount - 1 + 1 = kMaxCount, and the document
    // after it has none.
    s["lastDocument"] = emulator::kMaxCount - 1;
    writeAll(path, QJsonDocument(s).toJson());
    {
        // The block ends this model before another opens the same files, which belong to one
        // printer at a time.
        PrinterModel m;
        QString error;
        ASSERT_TRUE(m.open(path, dir.filePath("journal.txt"), &error)) << error.toStdString();
        ASSERT_TRUE(m.printDocumentHeader().accepted);
        // Voiding closes the receipt, so the refusals that follow are about the numbers and not
        // about an open document.
        ASSERT_TRUE(m.voidReceipt().accepted);
        EXPECT_EQ(m.state().lastDocument, emulator::kMaxCount);
        // The next one would overflow: every command that takes a number is refused.
        for (const auto& r : { m.printDocumentHeader(), m.printXReport(1), m.printZReport() }) {
            // The list in the loop head runs all three commands before the first check, so the
            // later ones also show that a refusal leaves the printer refusing in the same way.
            EXPECT_EQ(r.code, emulator::ErrStorage);
            EXPECT_TRUE(r.text.contains(QStringLiteral("tükendi"))) << r.text.toStdString();
        }
        // A refused command must not use up a number, or the counter would pass the limit after
        // all.
        EXPECT_EQ(m.state().lastDocument, emulator::kMaxCount);
    }
    // What it saved at the limit still loads.
    PrinterModel m;
    QString error;
    ASSERT_TRUE(m.open(path, dir.filePath("journal.txt"), &error)) << error.toStdString();
    EXPECT_EQ(m.state().lastDocument, emulator::kMaxCount);
}

// The journal against the length the state acknowledges.
class EmulatorJournalLoss : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrinterModel m;
        ASSERT_TRUE(m.open(statePath(), journalPath()));
        ASSERT_TRUE(m.printDocumentHeader().accepted);
        ASSERT_TRUE(m.printJSONDocumentDeptOnly(receiptJson(sampleRows(), 29)).accepted);
        acknowledged = m.state().journalBytes;
        ASSERT_GT(acknowledged, 100);
        tailSize = m.state().journalTail.size();
        ASSERT_GT(tailSize, 37);
    }
    QString statePath() const { return dir.filePath("state.json"); }
    QString journalPath() const { return dir.filePath("journal.txt"); }

    QTemporaryDir dir;
    qint64 acknowledged = 0;
    // The last printout, which the state holds whole: a journal cut inside it is mended.
    qint64 tailSize = 0;
};

// keep has three readings: zero is a length, -1 means deleted, and other negative values are a cut
// counted from the acknowledged end. A cut of a single byte therefore cannot be written in these
// tables.
struct LossCase {
    const char* what;
    qint64 keep; // bytes of the journal left; -1: the journal is deleted
};

TEST_F(EmulatorJournalLoss, ShorterOrMissingJournalIsRefused)
{
    const LossCase cases[] = {
        // Into the printout before the last: bytes the state cannot give back.
        { "cut 37 bytes into an earlier printout", -37 }, // keep = acknowledged - tail - 37
        { "emptied", 0 },
        { "deleted", -1 },
    };
    const QByteArray journal = readAll(journalPath());
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.keep == -1)
            ASSERT_TRUE(QFile::remove(journalPath()));
        else
            writeAll(journalPath(),
                journal.left(c.keep < 0 ? acknowledged - tailSize + c.keep : c.keep));
        const QByteArray state = readAll(statePath());
        const QByteArray shortened = readAll(journalPath());
        PrinterModel m;
        QString error;
        EXPECT_FALSE(m.open(statePath(), journalPath(), &error));
        EXPECT_TRUE(error.contains(journalPath())) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::number(acknowledged))) << error.toStdString();
        EXPECT_TRUE(error.contains("--accept-journal-loss")) << error.toStdString();
        // Nothing changed: the loss stays visible to whoever looks next.
        EXPECT_EQ(readAll(statePath()), state);
        EXPECT_EQ(QFileInfo::exists(journalPath()), c.keep != -1);
        EXPECT_EQ(readAll(journalPath()), shortened);
        writeAll(journalPath(), journal);
    }
    // Started without the journal it acknowledges, it would forget the length and later cut the
    // whole journal away.
    PrinterModel m;
    QString error;
    EXPECT_FALSE(m.open(statePath(), QString(), &error));
    EXPECT_TRUE(error.contains(QString::number(acknowledged))) << error.toStdString();
    m.setAcceptJournalLoss(true);
    EXPECT_FALSE(m.open(statePath(), QString(), &error));
    EXPECT_EQ(readAll(journalPath()), journal);
    EXPECT_EQ(emulator::loadStateFile(statePath(), nullptr)->journalBytes, acknowledged);
}

TEST_F(EmulatorJournalLoss, AcceptedLossIsRecordedInTheJournal)
{
    const LossCase cases[] = {
        { "cut 37 bytes into an earlier printout", -37 },
        { "deleted", -1 },
    };
    const QByteArray journal = readAll(journalPath());
    const QByteArray state = readAll(statePath());
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeAll(statePath(), state);
        writeAll(journalPath(), journal);
        QByteArray left;
        if (c.keep == -1)
            ASSERT_TRUE(QFile::remove(journalPath()));
        else
            writeAll(journalPath(), left = journal.left(acknowledged - tailSize + c.keep));
        const qint64 lost = acknowledged - left.size();
        {
            PrinterModel m;
            m.setClock([] { return QDateTime(QDate(2026, 12, 14), QTime(10, 30, 0)); });
            m.setAcceptJournalLoss(true);
            QString error;
            ASSERT_TRUE(m.open(statePath(), journalPath(), &error)) << error.toStdString();
            const QByteArray now = readAll(journalPath());
            EXPECT_EQ(now,
                left
                    + QStringLiteral(">>> GÜNLÜK KAYBI: %1 BAYT, 14.12.2026 10:30:00\n")
                          .arg(lost)
                          .toUtf8());
            EXPECT_EQ(m.state().journalBytes, now.size());
            ASSERT_TRUE(m.printDocumentHeader().accepted);
        }
        // From then on the journal matches again: a plain start works and keeps the record.
        PrinterModel m;
        QString error;
        ASSERT_TRUE(m.open(statePath(), journalPath(), &error)) << error.toStdString();
        EXPECT_TRUE(readAll(journalPath()).contains(">>> GÜNLÜK KAYBI"));
        EXPECT_EQ(m.state().lastDocument, 2);
    }
}

TEST_F(EmulatorJournalLoss, ExecutableRefusesUnlessTheOptionIsGiven)
{
    const QByteArray journal = readAll(journalPath());
    // 10 bytes into the printout before the last: a loss (the last one alone would be mended).
    writeAll(journalPath(), journal.left(acknowledged - tailSize - 10));
    {
        PrinterProcess p(statePath(), journalPath());
        EXPECT_EQ(p.port(), 0);
        ASSERT_TRUE(p.exited());
        EXPECT_EQ(p.process().exitCode(), 2);
        const QString err = QString::fromUtf8(p.standardError());
        EXPECT_TRUE(err.contains(journalPath()) && err.contains("--accept-journal-loss"))
            << err.toStdString();
    }
    PrinterProcess p(QStringList { "--listen", "127.0.0.1:0", "--state", statePath(), "--journal",
        journalPath(), "--quiet", "--accept-journal-loss" });
    ASSERT_GT(p.port(), 0) << p.standardError().toStdString();
    EXPECT_TRUE(
        readAll(journalPath())
            .contains(QStringLiteral(">>> GÜNLÜK KAYBI: %1 BAYT, ").arg(tailSize + 10).toUtf8()));
}

// A journal holding documents its state does not know: the state is an older copy, or it is
// gone. Starting would hand those documents' numbers out again and cutting the journal back would
// destroy them; the printer refuses, changes nothing, and --accept-journal-loss does not help.
struct UnknownDocumentsCase {
    const char* what;
    std::function<void(const QString& state, const QString& journal)> prepare;
    const char* says; // part of the Turkish refusal
};

TEST_F(EmulatorJournalLoss, JournalWithDocumentsTheStateDoesNotKnowIsRefusedNotCut)
{
    const QByteArray consistentState = readAll(statePath());
    const QByteArray consistentJournal = readAll(journalPath());
    const UnknownDocumentsCase cases[] = {
        { "an older copy of the state",
            [&](const QString& state, const QString& journal) {
                {
                    PrinterModel m;
                    ASSERT_TRUE(m.open(state, journal));
                    ASSERT_TRUE(m.printDocumentHeader().accepted);
                    ASSERT_TRUE(m.voidReceipt().accepted);
                }
                writeAll(state, consistentState);
            },
            "durumun bilmediği belgeler" },
        { "the state file is missing",
            [](const QString& state, const QString&) { ASSERT_TRUE(QFile::remove(state)); },
            "yok, ama günlük" },
    };
    for (const UnknownDocumentsCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeAll(statePath(), consistentState);
        writeAll(journalPath(), consistentJournal);
        c.prepare(statePath(), journalPath());
        const bool hadState = QFileInfo::exists(statePath());
        const QByteArray state = readAll(statePath());
        const QByteArray journal = readAll(journalPath());
        for (const bool acceptLoss : { false, true }) {
            PrinterModel m;
            m.setAcceptJournalLoss(acceptLoss);
            QString error;
            EXPECT_FALSE(m.open(statePath(), journalPath(), &error));
            EXPECT_TRUE(error.contains(journalPath())) << error.toStdString();
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
            EXPECT_TRUE(error.contains(QStringLiteral("yazarkasa başlatılmadı")))
                << error.toStdString();
            EXPECT_EQ(readAll(journalPath()), journal);
            EXPECT_EQ(QFileInfo::exists(statePath()), hadState);
            EXPECT_EQ(readAll(statePath()), state);
        }

        PrinterProcess p(statePath(), journalPath());
        EXPECT_EQ(p.port(), 0);
        ASSERT_TRUE(p.exited());
        EXPECT_EQ(p.process().exitCode(), 2);
        const QString err = QString::fromUtf8(p.standardError());
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.says)) && err.contains(journalPath()))
            << err.toStdString();
        EXPECT_EQ(readAll(journalPath()), journal);
    }
}

// What a printer may start on: a new pair, a named state file beside an empty journal, a pair
// that agrees, and a journal that lacks just the last printout, which its state holds (the
// printer died after writing its state and before appending to the journal).
TEST_F(EmulatorJournalLoss, FreshConsistentOrOnePrintoutBehindStarts)
{
    const QByteArray journal = readAll(journalPath());
    const auto saved = emulator::loadStateFile(statePath(), nullptr);
    ASSERT_TRUE(saved.has_value());
    ASSERT_FALSE(saved->journalTail.isEmpty());
    ASSERT_TRUE(journal.endsWith(saved->journalTail));
    // A kill can stop the one write of a printout between pages: the journal then ends with the
    // first part of it, and the state holds all of it.
    for (const qsizetype kept :
        { qsizetype(1), saved->journalTail.size() / 2, saved->journalTail.size() - 1 }) {
        SCOPED_TRACE(
            QStringLiteral("%1 bytes of the last printout written").arg(kept).toStdString());
        writeAll(journalPath(), journal.left(journal.size() - saved->journalTail.size() + kept));
        PrinterModel m;
        QString error;
        ASSERT_TRUE(m.open(statePath(), journalPath(), &error)) << error.toStdString();
        EXPECT_EQ(readAll(journalPath()), journal);
    }
    {
        SCOPED_TRACE("a partly written printout that is not the state's");
        QByteArray other = journal;
        other[other.size() - saved->journalTail.size() + 1] = '#';
        writeAll(journalPath(), other.left(other.size() - 3));
        PrinterModel m;
        QString error;
        EXPECT_FALSE(m.open(statePath(), journalPath(), &error));
        writeAll(journalPath(), journal);
    }
    {
        SCOPED_TRACE("the last printout missing");
        writeAll(journalPath(), journal.left(journal.size() - saved->journalTail.size()));
        PrinterModel m;
        QString error;
        ASSERT_TRUE(m.open(statePath(), journalPath(), &error)) << error.toStdString();
        EXPECT_EQ(readAll(journalPath()), journal);
        EXPECT_EQ(m.state().journalBytes, acknowledged);
        EXPECT_EQ(m.printDocumentHeader().text, "0|0|2");
    }
    {
        SCOPED_TRACE("a pair that agrees");
        PrinterModel m;
        QString error;
        ASSERT_TRUE(m.open(statePath(), journalPath(), &error)) << error.toStdString();
    }
    for (const bool emptyJournal : { false, true }) {
        SCOPED_TRACE(emptyJournal ? "a new state beside an empty journal" : "a new pair");
        QTemporaryDir fresh;
        const QString state = fresh.filePath("state.json"), journalFile = fresh.filePath("j.txt");
        if (emptyJournal)
            writeAll(journalFile, {});
        PrinterModel m;
        QString error;
        ASSERT_TRUE(m.open(state, journalFile, &error)) << error.toStdString();
        EXPECT_EQ(m.printDocumentHeader().text, "0|0|1");
    }
}

// Two printers on one state file would both hand out the next document number.
struct Contest {
    const char* what;
    bool firstHasState; // else the first printer keeps its state in memory, with a journal only
    const char* secondState; // file names in the shared folder; "" for none
    const char* secondJournal;
    const char* contested; // the file the refusal names
};

TEST(EmulatorStateLock, SecondProcessOnTheSameFilesIsRefusedNamingTheFirst)
{
    // When both files are shared, the refusal names the state file. The last two cases show that
    // the journal is guarded by itself, with a free state file or with none.
    const Contest cases[] = {
        { "same state and journal", true, "state.json", "journal.txt", "state.json" },
        { "same state, its own journal", true, "state.json", "other.txt", "state.json" },
        { "its own state, same journal", true, "other.json", "journal.txt", "journal.txt" },
        { "same journal, no state", false, "", "journal.txt", "journal.txt" },
    };
    for (const Contest& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QStringList args { "--listen", "127.0.0.1:0", "--quiet", "--journal",
            dir.filePath("journal.txt") };
        if (c.firstHasState)
            args << "--state" << dir.filePath("state.json");
        PrinterProcess first(args);
        const int port = first.port();
        ASSERT_GT(port, 0) << first.standardError().toStdString();
        {
            // The block drops this connection before the test connects again at the end, since the
            // printer serves one terminal at a time.
            Terminal t = connectTcp("127.0.0.1", port, "FP300TEST01", 3000);
            ASSERT_TRUE(t.accepted);
            EXPECT_EQ(t.printer->PrintDocumentHeader(), "0|0|1");
            // Voiding leaves no receipt open, so the header at the end of the test can start
            // document 2.
            t.printer->VoidReceipt();
        }
        // Taken after the first printer's last command, so a later difference can be blamed on the
        // second one. Sorting by name makes the two listings comparable.
        const QStringList before = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        QMap<QString, QByteArray> contents;
        for (const QString& name : before)
            contents[name] = readAll(dir.filePath(name));

        QStringList second { "--listen", "127.0.0.1:0", "--quiet" };
        // An empty name leaves the option out altogether, which differs from passing an empty
        // path.
        if (*c.secondState)
            second << "--state" << dir.filePath(c.secondState);
        if (*c.secondJournal)
            second << "--journal" << dir.filePath(c.secondJournal);
        PrinterProcess other(second);
        EXPECT_EQ(other.port(), 0);
        ASSERT_TRUE(other.exited());
        // A normal exit with a nonzero code is a refusal; a crash would also end the process but
        // must not pass for one.
        EXPECT_EQ(other.process().exitStatus(), QProcess::NormalExit);
        EXPECT_NE(other.process().exitCode(), 0);
        const QString err = QString::fromUtf8(other.standardError());
        EXPECT_TRUE(err.contains(dir.filePath(c.contested))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("pid %1").arg(first.pid()))) << err.toStdString();
        // Nothing written: no file changed, none appeared, none went away.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), before);
        for (const QString& name : before)
            EXPECT_EQ(readAll(dir.filePath(name)), contents[name]) << name.toStdString();

        // The first goes on with its own numbers.
        Terminal t = connectTcp("127.0.0.1", port, "FP300TEST01", 3000);
        ASSERT_TRUE(t.accepted);
        // The number follows directly on the first document, so the refused printer used none up.
        EXPECT_EQ(t.printer->PrintDocumentHeader(), "0|0|2");
    }
}

TEST(EmulatorStateLock, LockFileTellsWhereTheHolderListens)
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    PrinterProcess p(QStringList { "--listen", "127.0.0.1:0", "--state", state, "--journal",
        dir.filePath("journal.txt"), "--serial", "FP300LOCK01", "--quiet" });
    const int port = p.port();
    ASSERT_GT(port, 0) << p.standardError().toStdString();
    // Split into lines so that each entry is matched as a whole and in whatever order it stands.
    const QStringList record
        = QString::fromUtf8(readAll(emulator::StateLock::lockFileOf(state))).split('\n');
    EXPECT_TRUE(record.contains(QStringLiteral("pid %1").arg(p.pid())));
    // The record shows the real port although 0 was asked for, so this line can be written only
    // after the printer has bound its socket.
    EXPECT_TRUE(record.contains(QStringLiteral("listen 127.0.0.1:%1").arg(port)));
    EXPECT_TRUE(record.contains(QStringLiteral("serial FP300LOCK01")));
    // Both lock files carry the same record, so the holder can be found from whichever file is
    // contested.
    EXPECT_EQ(readAll(emulator::StateLock::lockFileOf(dir.filePath("journal.txt"))),
        readAll(emulator::StateLock::lockFileOf(state)));
}

struct Ending {
    const char* what;
    int signal;
};

TEST(EmulatorStateLock, FreedWhenTheHolderStopsOrDies)
{
    // A process can handle SIGTERM and tidy up, but SIGKILL cannot be caught, so in that case the
    // lock file is left behind.
    const Ending endings[] = { { "stopped", SIGTERM }, { "killed", SIGKILL } };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.what);
        QTemporaryDir dir;
        const QString state = dir.filePath("state.json");
        const QString journal = dir.filePath("journal.txt");
        {
            PrinterProcess first(state, journal);
            ASSERT_GT(first.port(), 0) << first.standardError().toStdString();
            ::kill(pid_t(first.pid()), e.signal);
            // The next printer must not start while the old one is still on its way out, or it
            // could be refused for a lock that is about to go.
            ASSERT_TRUE(first.exited());
        }
        // A clean stop takes its lock file along; a killed holder's stale one does not block.
        EXPECT_EQ(QFileInfo::exists(emulator::StateLock::lockFileOf(state)), e.signal == SIGKILL);
        PrinterProcess next(state, journal);
        EXPECT_GT(next.port(), 0) << next.standardError().toStdString();
        // The first line names the new process, so a stale record is replaced and not merely
        // tolerated or appended to.
        EXPECT_TRUE(QString::fromUtf8(readAll(emulator::StateLock::lockFileOf(state)))
                        .startsWith(QStringLiteral("pid %1\n").arg(next.pid())));
    }
}

// Here the holder and the refused printer share one process ID, so a lock that took its own
// process ID for a leftover would let the second one in.
TEST(EmulatorStateLock, SecondPrinterInOneProcessIsRefusedToo)
{
    QTemporaryDir dir;
    ServerOptions o;
    o.statePath = dir.filePath("state.json");
    VirtualPrinterThread first(o);
    // Caught by hand and not with EXPECT_THROW because the text of the exception is examined as
    // well.
    try {
        VirtualPrinterThread second(o);
        ADD_FAILURE() << "a second printer started on the same state";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(
            QStringLiteral("pid %1").arg(QCoreApplication::applicationPid())))
            << e.what();
    }
    // The refusal left the first one's lock in place.
    EXPECT_THROW(VirtualPrinterThread { o }, std::runtime_error);
    Terminal t = connectTerminal(first, Link::Tcp, 3000);
    ASSERT_TRUE(t.accepted);
    // The first printer still serves and hands out number 1, so the refused attempts neither
    // stopped it nor took a number.
    EXPECT_EQ(t.printer->PrintDocumentHeader(), "0|0|1");
}

} // namespace
