// The in-memory dataset, the query adapter (over SQLite), and the board serial reader.
#include "device/boardserial.h"
#include "device/sqldataset.h"
#include "fakeprinter.h"
#include "saledata.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A closed dataset and an open empty one both report Eof, so a loop testing Eof ends at once on
// either. First is stricter and raises on a closed dataset.
TEST(DeviceMemDataSet, WalkAndEof)
{
    TMemDataSet ds;
    ds.AddField("A", ftInteger);
    EXPECT_FALSE(ds.Active());
    EXPECT_TRUE(ds.Eof());
    ds.Open();
    EXPECT_TRUE(ds.Eof()); // empty
    EXPECT_EQ(ds.RecordCount(), 0);
    ds.Append({ 1 });
    ds.Append({ 2 });
    ds.Append({ 3 });
    EXPECT_EQ(ds.RecordCount(), 3);
    QList<int> seen;
    for (ds.First(); !ds.Eof(); ds.Next())
        seen.append(ds.FieldByName("a").AsInteger()); // names are case-insensitive
    EXPECT_EQ(seen, QList<int>({ 1, 2, 3 }));
    EXPECT_EQ(ds.RecNo(), 2); // Eof stays on the last record
    ds.Close();
    // Close hides the rows without dropping them: the count reads 0 here, then 3 again after the
    // next Open, with the position back on record 0.
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_THROW(ds.First(), EDatabaseError);
    ds.Open(); // rows survive closing
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.RecNo(), 0);
}

TEST(DeviceMemDataSet, DeclarationErrors)
{
    TMemDataSet ds;
    ds.AddField("A", ftString, 4);
    EXPECT_THROW(ds.AddField("a", ftInteger), EDatabaseError); // taken, whatever the case
    EXPECT_THROW(ds.AddField("", ftInteger), EDatabaseError);
    EXPECT_THROW(ds.Append({ 1, 2 }), EDatabaseError); // more values than fields
    ds.Open();
    // The field list is fixed while the dataset is open; the same kind of call was accepted before
    // Open.
    EXPECT_THROW(ds.AddField("B", ftInteger), EDatabaseError);
    try {
        // FieldByName raises for an unknown name and puts that name in its message, while
        // FindField answers the same question with a null pointer. FAIL is reached only if nothing
        // was raised.
        ds.FieldByName("YOK");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Alan bulunamadı: YOK"));
    }
    EXPECT_EQ(ds.FindField("YOK"), nullptr);
}

TEST(DeviceMemDataSet, ValuesConvert)
{
    // Each case stores one value in a one-field dataset and reads it back three ways. With numeric
    // set to false, both number reads must raise and asFloat and asInteger are not looked at.
    struct Case {
        const char* label;
        TFieldType kind;
        QVariant stored;
        double asFloat;
        int asInteger;
        QString asString;
        bool numeric = true;
    };
    // Halves round away from zero, so 2.5 reads as 3 and -2.5 as -3. An integer field rounds when
    // the value is stored: 7.6 becomes 8, and even AsFloat then gives 8. Text keeps its blanks,
    // yet " 8 " still converts to 8. Null reads as 0 and as empty text.
    const Case cases[] = {
        { "floatHalfRoundsAway", ftFloat, 2.5, 2.5, 3, "2.5" },
        { "negativeHalf", ftFloat, -2.5, -2.5, -3, "-2.5" },
        { "floatFromCText", ftFloat, "12.75", 12.75, 13, "12.75" },
        { "integer", ftInteger, 18, 18, 18, "18" },
        { "integerFromFloat", ftInteger, 7.6, 8, 8, "8" },
        { "textNumber", ftString, " 8 ", 8, 8, " 8 " },
        { "textCutToSize", ftString, "ŞEKERLEME", 0, 0, "ŞEKER", false },
        // a character outside the BMP is two code units: kept whole or left out, never halved
        { "textCutBeforeHalfACharacter", ftString, QStringLiteral("ABCD😀Z"), 0, 0, "ABCD", false },
        { "null", ftFloat, QVariant(), 0, 0, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TMemDataSet ds;
        // The size of 5 shows only in the text cases and counts UTF-16 code units. "ABCD" uses
        // four, and the emoji needs two where one is left, so it is dropped whole and the Z after
        // it is not pulled forward.
        ds.AddField("F", c.kind, 5);
        ds.Open();
        ds.Append({ c.stored });
        TField& f = ds.FieldByName("F");
        EXPECT_EQ(f.AsString(), c.asString);
        if (!c.numeric) {
            EXPECT_THROW(f.AsFloat(), EDatabaseError);
            EXPECT_THROW(f.AsInteger(), EDatabaseError);
            continue;
        }
        EXPECT_DOUBLE_EQ(f.AsFloat(), c.asFloat);
        EXPECT_EQ(f.AsInteger(), c.asInteger);
    }
}

TEST(DeviceMemDataSet, TextThatIsNoNumberRaises)
{
    TMemDataSet ds;
    ds.AddField("F", ftFloat);
    // A numeric field converts its value on Append, so bad text is raised there and not on a later
    // read.
    EXPECT_THROW(ds.Append({ "on iki" }), EDatabaseError);
    EXPECT_THROW(ds.Append({ "12,5" }), EDatabaseError); // stored data is read in the C locale
    // The embedded NUL must not end the number early, or this text would pass as 12.
    EXPECT_THROW(ds.Append({ QStringLiteral("12") + QChar(u'\0') + "5" }), EDatabaseError);
    ds.AddField("T", ftString);
    ds.AddField("I", ftInteger);
    ds.Open();
    // A text field accepts anything; the same NUL rule is applied only when the text is read as a
    // number.
    ds.Append({ 1.0, QStringLiteral("7") + QChar(u'\0'), 1 });
    EXPECT_THROW(ds.FieldByName("T").AsInteger(), EDatabaseError);
    EXPECT_THROW(ds.FieldByName("T").AsFloat(), EDatabaseError);
    // Starts from zero rows, so the count at the end shows that the refused Append left no partial
    // row behind. The first two values there suit their fields, which leaves 1e12 as the only
    // cause.
    ds.ClearRecords();
    // 1e12 does not fit an integer field
    EXPECT_THROW(ds.Append({ 1.0, "abc", 1e12 }), EDatabaseError);
    EXPECT_EQ(ds.RecordCount(), 0);
}

TEST(DeviceMemDataSet, GroupedDigitsAreNoNumber)
{
    // To a Turkish operator "1,250" is one and a quarter; read as 1250 it would price a line a
    // thousand times over. Text with a comma in it is refused, grouped or not.
    for (const char* text : { "1,250", "1,234.5", "1,000,000", "18,000" }) {
        SCOPED_TRACE(text);
        TMemDataSet ds;
        ds.AddField("F", ftFloat);
        ds.AddField("I", ftInteger);
        ds.AddField("T", ftString);
        EXPECT_THROW(ds.Append({ text }), EDatabaseError);
        // The null fills the float field, so the text lands in the integer field and tests that
        // conversion.
        EXPECT_THROW(ds.Append({ QVariant(), text }), EDatabaseError);
        ds.Open();
        ds.Append({ QVariant(), QVariant(), text });
        EXPECT_THROW(ds.FieldByName("T").AsFloat(), EDatabaseError);
        EXPECT_THROW(ds.FieldByName("T").AsInteger(), EDatabaseError);
    }
}

TEST(DeviceMemDataSet, ControlsNestAndEditing)
{
    TMemDataSet ds;
    ds.AddField("A", ftFloat);
    ds.Open();
    ds.Append({ 1.0 });
    // Disabling is counted: after two disables, one enable still leaves the controls off.
    ds.DisableControls();
    ds.DisableControls();
    ds.EnableControls();
    EXPECT_TRUE(ds.ControlsDisabled());
    ds.EnableControls();
    EXPECT_FALSE(ds.ControlsDisabled());
    ds.EnableControls(); // unmatched enable is harmless
    EXPECT_FALSE(ds.ControlsDisabled());
    ds.SetFieldValue("A", "3.25");
    EXPECT_DOUBLE_EQ(ds.FieldByName("A").AsFloat(), 3.25);
    // The text "3.25" was converted on assignment: the stored value is a number. An index past the
    // end gives an invalid QVariant and does not raise.
    EXPECT_EQ(ds.ValueAt(0, 0), QVariant(3.25));
    EXPECT_FALSE(ds.ValueAt(5, 0).isValid());
}

// ---------------------------------------------------------------------------------------------

class DeviceSqlDataSet : public ::testing::Test {
protected:
    // The in-memory database lives only as long as its connection, so each test starts with a
    // fresh table. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QStringLiteral(":memory:"));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("CREATE TABLE satis (CINSI TEXT, MIKTARI REAL, "
                           "KDVDAHILFIYATI REAL, KDV INTEGER)"));
        for (const SaleLine& l : sampleRows()) {
            q.prepare("INSERT INTO satis VALUES (?, ?, ?, ?)");
            q.addBindValue(l.name);
            q.addBindValue(l.quantity);
            q.addBindValue(l.price);
            q.addBindValue(l.kdv);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
    }
    void TearDown() override
    {
        db.close();
        // The member handle has to be let go before removeDatabase, because Qt warns that the
        // connection is still in use while a QSqlDatabase refers to it.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
    }
    QString connection = QStringLiteral("device_tests");
    QSqlDatabase db;
};

TEST_F(DeviceSqlDataSet, WalksAQuery)
{
    QSqlQuery q(db);
    // SQL promises no row order without ORDER BY, and the check on the second name depends on
    // insertion order.
    ASSERT_TRUE(q.exec("SELECT * FROM satis ORDER BY rowid"));
    TSqlQueryDataSet ds(q);
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 6);
    EXPECT_FALSE(ds.Eof()); // on the first row, as an opened dataset is
    EXPECT_EQ(ds.FieldByName("cinsi").AsString(), QStringLiteral("PARLIAMENT"));
    QStringList names;
    for (ds.First(); !ds.Eof(); ds.Next())
        names.append(ds.FieldByName("CINSI").AsString());
    EXPECT_EQ(names.size(), 6);
    EXPECT_EQ(names[1], QStringLiteral("MARLBORO SİGARA"));
    EXPECT_EQ(ds.RecordCount(), 6); // counting does not move an ended walk
    EXPECT_TRUE(ds.Eof());
    EXPECT_THROW(ds.FieldByName("YOK"), EDatabaseError);
}

TEST_F(DeviceSqlDataSet, EmptyAndInactiveQueries)
{
    QSqlQuery empty(db);
    ASSERT_TRUE(empty.exec("SELECT * FROM satis WHERE KDV = 99"));
    TSqlQueryDataSet e(empty);
    EXPECT_EQ(e.RecordCount(), 0);
    EXPECT_TRUE(e.Eof());

    // A query that was never executed also counts 0 rows, but unlike the empty result above it is
    // not active.
    QSqlQuery idle(db);
    TSqlQueryDataSet i(idle);
    EXPECT_FALSE(i.Active());
    EXPECT_EQ(i.RecordCount(), 0);

    QSqlQuery forward(db);
    // Must be set before exec. A forward-only query cannot step back to its row after counting, so
    // RecordCount raises.
    forward.setForwardOnly(true);
    ASSERT_TRUE(forward.exec("SELECT * FROM satis"));
    TSqlQueryDataSet f(forward);
    EXPECT_THROW(f.RecordCount(), EDatabaseError); // SQLite does not report result sizes
}

TEST_F(DeviceSqlDataSet, PriceTextWithACommaStopsTheReceipt)
{
    // A text column as an operator typed it: "1,250" must not become a price of 1250.
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("SELECT 'ELMA' AS CINSI, 1.0 AS MIKTARI, '1,250' AS KDVDAHILFIYATI, "
                       "18 AS KDV"));
    TSqlQueryDataSet lines(q);
    Rig rig;
    // The row's rate of 18 is in the table, which leaves the price text as the reason for the
    // failure.
    rig.driver->table().AddKDV(1, 18, 1);
    EXPECT_THROW(rig.driver->FisKes(&lines, 0, 0), EDatabaseError);
    // The price is converted before the printer is called, so no half-sent receipt remains.
    EXPECT_TRUE(rig.script->calls.isEmpty());
}

TEST_F(DeviceSqlDataSet, ReceiptFromAQueryMatchesTheSameRowsInMemory)
{
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("SELECT * FROM satis ORDER BY rowid"));
    TSqlQueryDataSet fromDb(q);
    auto inMemory = saleLines(sampleRows());

    QString documents[2];
    TDataSet* sources[2] = { &fromDb, inMemory.get() };
    for (int i = 0; i < 2; ++i) {
        // A new rig for each source, so the JSON kept by the script comes from that pass alone.
        Rig rig;
        // Ids start at 1 and the list at 0, so id 4 gets the rate 18.
        for (int id = 1; id <= 9; ++id)
            rig.driver->table().AddKDV(
                id, QList<int> { 0, 1, 8, 18, 20, 10, 5, 40, 50 }[id - 1], id);
        ASSERT_TRUE(rig.driver->FisKes(sources[i], 20, 9));
        documents[i] = rig.script->json;
    }
    EXPECT_EQ(documents[0], documents[1]);
    // Two empty documents would also be equal; six names show that the sample rows were really
    // written.
    EXPECT_EQ(documents[0].count(QStringLiteral("\"Name\": ")), 6);
    EXPECT_FALSE(fromDb.Eof()); // back on the first row
}

// ---------------------------------------------------------------------------------------------

TEST(DeviceBoardSerial, TrimmedFileOrEmpty)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("board_serial");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("  PM1A2B3C4D  \n");
    // QFile buffers writes, so without the close the reader could find the file still empty.
    f.close();
    EXPECT_EQ(device::readTrimmedFile(file), QStringLiteral("PM1A2B3C4D"));
    EXPECT_EQ(device::readTrimmedFile(dir.filePath("yok")), QString()); // missing
    EXPECT_EQ(device::readTrimmedFile(dir.path()), QString()); // a directory cannot be read

    const QString serial = GetMotherBoardSerial(); // whatever this machine allows: no error
    EXPECT_EQ(serial, serial.trimmed());
    // The serial differs by machine and may be empty, so it is compared with a direct read of the
    // same path and not with a fixed text.
    EXPECT_EQ(serial, device::readTrimmedFile(QLatin1StringView(device::kBoardSerialPath)));
}
